// A Fibre Channel system for the end-to-end tests: the shared kavond fixture
// (tests/agent_support.h) with ifcsim, object requests and the event log enabled.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fcmsg/wire.h"
#include "tests/agent_support.h"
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

// kavond "-rxto 2", FCGET and FCSET as asked, the event log at fclog_path() (open mode 2
// starts a new file), on ifcsim or on the driver socket sock() that the test serves.
class System : public agent::Kavond {
 public:
  explicit System(const Options& o = {}) {
    agent::KavondOptions k;
    k.args = {"-rxto", "2", "-fcget", o.fcget ? "yes" : "no", "-fcset", o.fcset ? "yes" : "no"};
    if (!o.fclog_flags.empty())
      k.args.insert(k.args.end(), {"-fclog", fclog_path(), "-fclf", o.fclog_flags, "-fclo", "2"});
    k.args.insert(k.args.end(), o.agent.begin(), o.agent.end());
    k.sim = o.sim;
    k.sim_args = o.sim_args;
    k.ctl_first = o.ctl_first;
    k.sim_stopped = o.sim_stopped;
    k.registered = o.registered;
    k.device = o.device;
    start(k);
  }

  std::string fclog_path() const { return dir().file("fc.log"); }
  std::string fclog() const { return e2e::read_file(fclog_path()); }

  std::string get(const std::string& suffix) { return req("FCGET " + kTree + suffix); }
  std::string set(const std::string& suffix) { return req("FCSET " + kTree + suffix); }

  // Waits until the event log contains text.
  bool wait_fclog(const std::string& text, int timeout_ms = 5000) {
    return agent::wait_until([&] { return fclog().find(text) != std::string::npos; }, timeout_ms);
  }
};

}  // namespace fc
