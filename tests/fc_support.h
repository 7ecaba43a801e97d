// A Fibre Channel system for the end-to-end tests: ifcsim on a socket in a temporary
// directory and kavond on a free port talking to it, with the event log enabled.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fcmsg/wire.h"
#include "tests/support/e2e.h"

namespace fc {

inline const std::string kTree = ".1.3.6.1.4.1.32473.3.";
// The built-in topology of ifcsim: adapter 0's node and its first remote node.
inline const std::string kNode = "100000E08B012345";
inline const std::string kRemote = "200000203711A001";
inline const std::string kPort = "200000E08B012345";

// Hex of a 32-bit number as the message bytes hold it (little-endian, fcmsg/wire.h).
inline std::string le32(uint32_t v) {
  uint8_t b[4];
  wire_put_u32(b, v);
  char text[9];
  snprintf(text, sizeof text, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
  return text;
}

struct Options {
  bool sim = true;                    // start ifcsim
  std::vector<std::string> agent;     // extra kavond switches
  std::vector<std::string> sim_args;  // extra ifcsim switches (before the socket)
  std::string fclog_flags = "0x1F";   // "" leaves the event log off
  bool fcget = true, fcset = true;
  std::vector<std::string> ctl_first;  // ifcsim control commands before kavond starts
  bool registered = true;              // wait until kavond's handler is registered
  bool sim_stopped = false;  // ifcsim stopped (SIGSTOP) before kavond starts; nothing waits on it
  std::string device;        // with sim false: the driver socket kavond is given (IFC_DEVICE)
};

class System {
 public:
  explicit System(Options o = {}) : port_(e2e::free_port()) {
    sock_ = dir_.file("ifc.sock");
    if (o.sim) {
      std::vector<std::string> argv = {e2e::bin("ifcsim")};
      argv.insert(argv.end(), o.sim_args.begin(), o.sim_args.end());
      argv.push_back(sock_);
      sim_ = std::make_unique<e2e::Process>(argv);
      sim_up_ = e2e::wait_for_unix(sock_) && e2e::wait_for_unix(sock_ + ".ctl");
      for (const std::string& c : o.ctl_first) ctl_ok_ = ctl(c) == "ok" && ctl_ok_;
      if (o.sim_stopped) sim_->signal(SIGSTOP);
    }
    sim_argv_ = {e2e::bin("ifcsim")};
    sim_argv_.insert(sim_argv_.end(), o.sim_args.begin(), o.sim_args.end());
    sim_argv_.push_back(sock_);
    std::vector<std::string> argv = {
        e2e::bin("kavond"),     "-port",  std::to_string(port_), "-rxto", "2", "-fcget",
        o.fcget ? "yes" : "no", "-fcset", o.fcset ? "yes" : "no"};
    if (!o.fclog_flags.empty()) {
      // Open mode 2 starts a new file.
      argv.insert(argv.end(), {"-fclog", fclog_path(), "-fclf", o.fclog_flags, "-fclo", "2"});
    }
    argv.insert(argv.end(), o.agent.begin(), o.agent.end());
    e2e::ProcessOptions po;
    po.cwd = dir_.path();
    po.env["IFC_DEVICE"] = o.device.empty() ? sock_ : o.device;
    agent_ = std::make_unique<e2e::Process>(argv, po);
    up_ = e2e::wait_for_port(port_) && (!o.sim || sim_up_) && ctl_ok_;
    // The session opens right after the listening socket: wait for its registration.
    if (up_ && o.sim && o.registered && !o.sim_stopped) up_ = wait_owners(1);
  }

  bool up() const { return up_; }
  int port() const { return port_; }
  const std::string& sock() const { return sock_; }
  std::string fclog_path() const { return dir_.file("fc.log"); }
  std::string fclog() const { return e2e::read_file(fclog_path()); }
  e2e::Process& agent() { return *agent_; }
  e2e::Process& sim() { return *sim_; }
  const e2e::TempDir& dir() const { return dir_; }

  std::string req(std::string_view text) { return e2e::request(port_, text); }
  std::string get(const std::string& suffix) { return req("FCGET " + kTree + suffix); }
  std::string set(const std::string& suffix) { return req("FCSET " + kTree + suffix); }

  // One ifcsim control command; its reply line without the line end.
  std::string ctl(const std::string& command) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = sock_ + ".ctl";
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (s >= 0) ::close(s);
      return "no control socket";
    }
    std::string line = command + "\n";
    ::send(s, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    while (reply.find('\n') == std::string::npos) {
      ssize_t r = ::recv(s, buf, sizeof buf, 0);
      if (r <= 0) break;
      reply.append(buf, size_t(r));
    }
    ::close(s);
    return reply.substr(0, reply.find('\n'));
  }

  // Waits until ifcsim has received n requests of the message msg.
  bool wait_count(const std::string& msg, int n, int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      std::string r = ctl("count " + msg);
      if (r.find_first_of("0123456789") != std::string::npos &&
          std::stoi(r.substr(r.find_first_of("0123456789"))) >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until ifcsim has n registered owners.
  bool wait_owners(int n, int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (ctl("owners").rfind("owners " + std::to_string(n), 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until the event log contains text.
  bool wait_fclog(const std::string& text, int timeout_ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (fclog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

  int halt(int sig = SIGTERM) {
    agent_->signal(sig);
    return agent_->wait(10000);
  }

 private:
  e2e::TempDir dir_;
  int port_;
  std::string sock_;
  std::vector<std::string> sim_argv_;
  std::unique_ptr<e2e::Process> sim_;
  std::unique_ptr<e2e::Process> agent_;
  bool sim_up_ = false;
  bool ctl_ok_ = true;
  bool up_ = false;
};

}  // namespace fc
