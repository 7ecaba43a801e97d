// What the load tests of kavgate share: targets that take a connection and never answer,
// probes held in flight on threads of their own, a wait for a condition, and a sample of
// kavgate's own /metrics.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway_support.h"
#include "tests/support/black_holes.h"

namespace gw {

// Targets that take a connection and never answer.
using e2e::BlackHoles;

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
