#include "snmp/cache.h"

#include <algorithm>

namespace kavsnmp {

namespace {
// The event log's size is a value of the tree; its size alone is asked, with the least
// tail the scan reads (one short read).
constexpr uint64_t kEventTail = 1;
}  // namespace

const View& TreeCache::view() {
  Clock::time_point now = Clock::now();
  asked_ = now;
  if (scanned_ && now - *scanned_ < options_.lifetime) return view_;
  scan();
  return view_;
}

std::optional<TreeCache::Clock::time_point> TreeCache::refresh_at() const {
  if (options_.refresh.count() <= 0 || !scanned_ || !asked_) return std::nullopt;
  Clock::duration lead = std::min<Clock::duration>(scan_took_, options_.lifetime / 2);
  Clock::time_point at = *scanned_ + options_.lifetime - lead;
  if (at > *asked_ + options_.refresh) return std::nullopt;  // managers stopped asking
  return at;
}

bool TreeCache::refresh() {
  std::optional<Clock::time_point> at = refresh_at();
  if (!at || Clock::now() < *at) return false;
  scan();
  return true;
}

void TreeCache::scan() {
  Clock::time_point start = Clock::now();
  kavclient::ScanOptions so;
  so.timeout = options_.budget;
  so.deadline = start + options_.budget;
  so.parallel = options_.parallel;
  so.event_tail_bytes = kEventTail;
  kavclient::Tree tree = kavclient::scan(target_, so);
  reachable_ = tree.agent.reachable;
  view_ = build_view(tree);
  scans_++;
  // The lifetime runs from the end of the scan: a slow agent is not asked again at once.
  scanned_ = Clock::now();
  scan_took_ = *scanned_ - start;
}

}  // namespace kavsnmp
