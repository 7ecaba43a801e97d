// What the load tests of kavgate share: targets that take a connection and never answer,
// probes held in flight on threads of their own, a wait for a condition, and a sample of
// kavgate's own /metrics.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway_support.h"

namespace gw {

// Listening sockets that never accept: the kernel completes each connection, nothing ever
// reads the request or answers it.
class BlackHoles {
 public:
  explicit BlackHoles(int n) {
    for (int i = 0; i < n; i++) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
      fds_.push_back(fd);
      ports_.push_back(ntohs(a.sin_port));
    }
  }
  ~BlackHoles() {
    for (int fd : fds_) ::close(fd);
  }
  size_t size() const { return ports_.size(); }
  std::string target(size_t i) const { return "127.0.0.1:" + std::to_string(ports_[i]); }

 private:
  std::vector<int> fds_;
  std::vector<int> ports_;
};

inline bool wait_until(const std::function<bool()>& ready, int timeout_ms = 60000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

// One sample of kavgate's own /metrics ("" when absent).
inline std::string own(Gateway& gate, const std::string& name) {
  auto f = family(parse_samples(gate.get("/metrics").body), name);
  return f.count({}) ? f[{}] : "";
}

// Probes run on threads of their own, each with the scraper's time limit given.
class ProbesInFlight {
 public:
  ProbesInFlight(Gateway& gate, const std::vector<std::string>& targets,
                 const std::string& scrape_timeout) {
    replies_.resize(targets.size());
    for (size_t i = 0; i < targets.size(); i++)
      threads_.emplace_back([this, &gate, i, t = targets[i], scrape_timeout] {
        replies_[i] = http_get(gate.port(), "/probe?target=" + t,
                               {{"X-Prometheus-Scrape-Timeout-Seconds", scrape_timeout}},
                               120000);
        done_++;
      });
  }
  ~ProbesInFlight() { join(); }
  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int done() const { return done_; }
  const std::vector<Reply>& replies() const { return replies_; }

 private:
  std::vector<Reply> replies_;
  std::vector<std::thread> threads_;
  std::atomic<int> done_{0};
};

}  // namespace gw
