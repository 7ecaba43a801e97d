// A kavond on a free port in its own temporary directory, for the agent tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

namespace agent {

// True when the peer closes fd (end of file) within timeout_ms without sending anything.
inline bool closed_silently(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

// Waits until the process holds want descriptors.
inline bool wait_fds(pid_t pid, int want, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (e2e::open_fds(pid) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class Agent {
 public:
  // Starts kavond with "-port PORT -rxto 1" and the extra arguments, in dir.
  explicit Agent(std::vector<std::string> extra = {}, const std::string& rxto = "1")
      : port_(e2e::free_port()) {
    std::vector<std::string> argv = {e2e::bin("kavond"), "-port", std::to_string(port_), "-rxto",
                                     rxto};
    argv.insert(argv.end(), extra.begin(), extra.end());
    e2e::ProcessOptions opts;
    opts.cwd = dir_.path();
    proc_ = std::make_unique<e2e::Process>(argv, opts);
    up_ = e2e::wait_for_port(port_);
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  const e2e::TempDir& dir() const { return dir_; }
  e2e::Process& proc() { return *proc_; }
  std::string req(std::string_view text) { return e2e::request(port_, text); }
  // Halts with the signal and returns the exit status.
  int halt(int sig = 15) {
    proc_->signal(sig);
    return proc_->wait(10000);
  }

 private:
  e2e::TempDir dir_;  // outlives the process
  int port_;
  std::unique_ptr<e2e::Process> proc_;
  bool up_ = false;
};

}  // namespace agent
