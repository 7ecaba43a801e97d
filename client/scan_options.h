// What a tree scan is asked to do: its time-outs, deadline, parallel requests, whether it
// asks many objects per exchange, the event log's tail, the cap on values, and the progress
// callback. Shared by the blocking scan (client/scan.h), its steps (client/scan_steps.h) and
// the asynchronous scan (client/scan_async.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "client/tree.h"

namespace kavclient {

constexpr unsigned kMaxParallel = 8;
constexpr uint64_t kDefaultEventTail = 16384;

constexpr uint32_t kDefaultMaxRequests = 100000;

struct ScanProgress {
  uint32_t requests = 0;         // sent so far
  uint32_t failed = 0;           // of them without a reply, or with an error reply
  const Value* value = nullptr;  // the value just asked (agent.revision for REV)
  std::string_view request;      // its request text
};

struct ScanOptions {
  std::chrono::milliseconds timeout{10000};  // each request
  // The whole scan, REV included: each request's time-out is cut to what is left, values
  // not asked by then are skipped ("deadline"), and tree.out_of_time says so.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A connection of the one who wants the tree (-1: none): once its peer hangs up, the
  // request in flight ends and the scan stops as at its deadline (RequestOptions::hangup_fd).
  int hangup_fd = -1;
  unsigned parallel = 1;                          // requests in flight at once, 1 to kMaxParallel
  // Many objects per exchange (FCGETM, client/many.h) where the agent answers it; each level
  // then goes in as few requests as fit, one after another (parallel applies to the values
  // of an agent without it).
  bool many = true;
  uint64_t event_tail_bytes = kDefaultEventTail;  // newest bytes of the event log; 0: none
  // Values planned beyond this many are not created (tree.limited); 0: no limit. The
  // caps alone allow millions of LUNs.
  uint32_t max_requests = kDefaultMaxRequests;
  // After every request, from whichever thread sent it, one call at a time.
  std::function<void(const ScanProgress&)> progress;
};

}  // namespace kavclient
