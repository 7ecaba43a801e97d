// The agent's tree as kavsnmp answers it: one scan serves every request for a short
// lifetime, so a walk of the whole tree asks the agent each value once. A scan never
// takes longer than its budget (kept below the master agent's AgentX time-out), so an
// agent that answers slowly, garbage or nothing never holds snmpd up beyond it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "client/scan.h"
#include "client/target.h"
#include "snmp/view.h"

namespace kavsnmp {

struct CacheOptions {
  std::chrono::milliseconds budget{800};  // one whole scan, connection and all
  std::chrono::milliseconds lifetime{5000};
  unsigned parallel = 4;  // requests in flight during a scan
};

class TreeCache {
 public:
  using Clock = std::chrono::steady_clock;
  TreeCache(kavclient::Target target, CacheOptions options)
      : target_(std::move(target)), options_(options) {}

  // The view of the last scan; a new scan when it is older than the lifetime.
  const View& view();
  // The next view() scans again (after a set).
  void invalidate() { scanned_.reset(); }
  // Scans made so far, and whether the last found the agent.
  unsigned scans() const { return scans_; }
  bool reachable() const { return reachable_; }
  const kavclient::Target& target() const { return target_; }
  std::chrono::milliseconds budget() const { return options_.budget; }

 private:
  kavclient::Target target_;
  CacheOptions options_;
  View view_;
  std::optional<Clock::time_point> scanned_;
  unsigned scans_ = 0;
  bool reachable_ = false;
};

}  // namespace kavsnmp
