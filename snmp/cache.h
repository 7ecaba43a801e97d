// The agent's tree as kavsnmp answers it: one scan serves every request for a short
// lifetime, so a walk of the whole tree asks the agent each value once. A scan never
// takes longer than its budget (kept below the master agent's AgentX time-out), so an
// agent that answers slowly, garbage or nothing never holds snmpd up beyond it.
//
// With a refresh window the view is scanned again ahead of its expiry (from the
// subagent's loop, as net-snmp's own caches auto-reload) for as long as managers keep
// asking, so a request rarely waits for a scan.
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
  // Refreshes go on while a request came within this long; 0: no refresh, a request
  // that finds the view expired scans.
  std::chrono::milliseconds refresh{0};
};

class TreeCache {
 public:
  using Clock = std::chrono::steady_clock;
  TreeCache(kavclient::Target target, CacheOptions options)
      : target_(std::move(target)), options_(options) {}

  // The view of the last scan; a new scan when it is older than the lifetime. A request
  // of a manager: it keeps the refreshes going.
  const View& view();
  // The next view() scans again (after a set).
  void invalidate() { scanned_.reset(); }
  // When the view is to be scanned again ahead of its expiry: a lifetime after the last
  // scan, less the time that scan took (at most half the lifetime). nullopt when there
  // is nothing to refresh: no refresh window, no scan yet, or no request within the
  // window by then.
  std::optional<Clock::time_point> refresh_at() const;
  // Scans when refresh_at() has come; true when it did.
  bool refresh();
  // Scans made so far, and whether the last found the agent.
  unsigned scans() const { return scans_; }
  bool reachable() const { return reachable_; }
  const kavclient::Target& target() const { return target_; }
  std::chrono::milliseconds budget() const { return options_.budget; }

 private:
  void scan();

  kavclient::Target target_;
  CacheOptions options_;
  View view_;
  std::optional<Clock::time_point> scanned_;  // the end of the last scan
  Clock::duration scan_took_{};
  std::optional<Clock::time_point> asked_;  // the last request
  unsigned scans_ = 0;
  bool reachable_ = false;
};

}  // namespace kavsnmp
