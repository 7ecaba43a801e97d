#include "snmp/cache.h"

namespace kavsnmp {

namespace {
// The event log's size is a value of the tree; its size alone is asked, with the least
// tail the scan reads (one short read).
constexpr uint64_t kEventTail = 1;
}  // namespace

const View& TreeCache::view() {
  Clock::time_point now = Clock::now();
  if (scanned_ && now - *scanned_ < options_.lifetime) return view_;
  kavclient::ScanOptions so;
  so.timeout = options_.budget;
  so.deadline = now + options_.budget;
  so.parallel = options_.parallel;
  so.event_tail_bytes = kEventTail;
  kavclient::Tree tree = kavclient::scan(target_, so);
  reachable_ = tree.agent.reachable;
  view_ = build_view(tree);
  scans_++;
  // The lifetime runs from the end of the scan: a slow agent is not asked again at once.
  scanned_ = Clock::now();
  return view_;
}

}  // namespace kavsnmp
