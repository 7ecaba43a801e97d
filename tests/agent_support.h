// The one fixture that starts kavond for the end-to-end tests: kavond on a free port in a
// temporary directory of its own, with ifcsim on a socket there when the test needs a
// driver. The agent tests (agent::Agent), the web file server's (http_test::Agent), the
// Fibre Channel system (fc::System) and the clients' tests start it through the options
// below; each keeps only its own defaults.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ifcsim/ifcsim_client.h"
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

// Waits until check() holds, polling every 10 ms; false after timeout_ms.
template <class Check>
bool wait_until(Check check, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct KavondOptions {
  std::vector<std::string> args;  // kavond's switches after "-port PORT"
  bool sim = false;               // start ifcsim and give kavond its socket (IFC_DEVICE)
  std::vector<std::string> sim_args;   // ifcsim's switches (before the socket)
  std::vector<std::string> ctl_first;  // ifcsim control commands before kavond starts
  bool sim_stopped = false;  // ifcsim stopped (SIGSTOP) before kavond starts; nothing waits on it
  bool registered = true;    // with ifcsim: wait until kavond's handler is registered
  std::string device;        // IFC_DEVICE; "" is sock(), where nothing listens without ifcsim
  bool in_dir = true;        // run in the fixture's directory (false: the test's own)
};

class Kavond {
 public:
  explicit Kavond(const KavondOptions& o) { start(o); }
  virtual ~Kavond() = default;
  Kavond(const Kavond&) = delete;
  Kavond& operator=(const Kavond&) = delete;

  bool up() const { return up_; }
  int port() const { return port_; }
  std::string target() const { return "localhost:" + std::to_string(port_); }
  const e2e::TempDir& dir() const { return dir_; }
  e2e::Process& proc() { return *agent_; }
  e2e::Process& agent() { return *agent_; }
  std::string req(std::string_view text) { return e2e::request(port_, text); }
  // Halts kavond with the signal and returns its exit status.
  int halt(int sig = SIGTERM) {
    agent_->signal(sig);
    return agent_->wait(10000);
  }

  // ifcsim's socket (also where a test may start a driver of its own) and process.
  const std::string& sock() const { return sock_; }
  e2e::Process& sim() { return *sim_; }
  // One ifcsim control command; its reply line without the line end.
  std::string ctl(const std::string& command) { return ifcsim_client::ctl(sock_, command); }
  // Waits until ifcsim has received n requests of the message msg.
  bool wait_count(const std::string& msg, int n, int timeout_ms = 20000) {
    return wait_until(
        [&] {
          std::string r = ctl("count " + msg);
          size_t digit = r.find_first_of("0123456789");
          return digit != std::string::npos && std::stoi(r.substr(digit)) >= n;
        },
        timeout_ms);
  }
  // Waits until ifcsim has n registered owners.
  bool wait_owners(int n, int timeout_ms = 20000) {
    return wait_until([&] { return ctl("owners").rfind("owners " + std::to_string(n), 0) == 0; },
                      timeout_ms);
  }
  // Ends ifcsim with sig (the driver goes away under the agent) and waits for its end.
  int stop_sim(int sig = SIGTERM) {
    sim_->signal(sig);
    return sim_->wait(10000);
  }
  // Starts ifcsim anew on the same socket, with the switches it first had (a fresh
  // topology, no owners); true once it listens.
  bool start_sim() {
    sim_ = std::make_unique<e2e::Process>(sim_argv_);
    return e2e::wait_for_unix(sock_) && e2e::wait_for_unix(sock_ + ".ctl") && ctl("ping") == "pong";
  }

 protected:
  // For a fixture whose switches name files in dir(): it calls start() itself.
  Kavond() = default;
  void start(const KavondOptions& o) {
    port_ = e2e::free_port();
    sock_ = dir_.file("ifc.sock");
    sim_argv_ = {e2e::bin("ifcsim")};
    sim_argv_.insert(sim_argv_.end(), o.sim_args.begin(), o.sim_args.end());
    sim_argv_.push_back(sock_);
    bool sim_up = true, ctl_ok = true;
    if (o.sim) {
      sim_ = std::make_unique<e2e::Process>(sim_argv_);
      sim_up = e2e::wait_for_unix(sock_) && e2e::wait_for_unix(sock_ + ".ctl");
      for (const std::string& c : o.ctl_first) ctl_ok = ctl(c) == "ok" && ctl_ok;
      if (o.sim_stopped) sim_->signal(SIGSTOP);
    }
    std::vector<std::string> argv = {e2e::bin("kavond"), "-port", std::to_string(port_)};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    e2e::ProcessOptions po;
    if (o.in_dir) po.cwd = dir_.path();
    po.env["IFC_DEVICE"] = o.device.empty() ? sock_ : o.device;
    agent_ = std::make_unique<e2e::Process>(argv, po);
    up_ = e2e::wait_for_port(port_) && sim_up && ctl_ok;
    // The session opens right after the listening socket: wait for its registration.
    if (up_ && o.sim && o.registered && !o.sim_stopped) up_ = wait_owners(1);
  }

 private:
  e2e::TempDir dir_;  // outlives the processes
  int port_ = 0;
  std::string sock_;
  std::vector<std::string> sim_argv_;
  std::unique_ptr<e2e::Process> sim_;
  std::unique_ptr<e2e::Process> agent_;
  bool up_ = false;
};

// The agent tests' kavond: "-rxto RXTO" and the extra switches; no driver listens.
class Agent : public Kavond {
 public:
  explicit Agent(std::vector<std::string> extra = {}, const std::string& rxto = "1")
      : Kavond(options(std::move(extra), rxto)) {}

 private:
  static KavondOptions options(std::vector<std::string> extra, const std::string& rxto) {
    KavondOptions o;
    o.args = {"-rxto", rxto};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    return o;
  }
};

}  // namespace agent
