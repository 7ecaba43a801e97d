// One probe of an agent: its tree scanned through the client library and written as
// Prometheus metrics; the JSON API's look at an agent (its tree, its event log); and the
// scans of the targets list. Every scan also gives its summary for the targets list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/scan_async.h"
#include "gateway/scansummary.h"
#include "gateway/state.h"
#include "gateway/wrap.h"

namespace kavgate {

// Why a probe did not reach an agent: the words of kavon_probe_failure_info{reason}.
enum class ProbeFailure {
  none,
  refused,
  unreachable,
  timeout,
  lost,
  resolve,
  not_an_agent,
  too_large
};
const char* failure_name(ProbeFailure f);

// The most a probe answers: a target whose metrics come to more fails as too_large. The
// default topology takes about 20 kB, a fabric at every cap of the client library some MB.
inline constexpr size_t kMaxProbeBytes = 16 << 20;

struct ProbeOutcome {
  ProbeResult result;                         // what kavgate_probes_total counts it as
  std::string body;                           // the metrics, for success and driver_down
  std::string reason;                         // one line, for the other results
  std::optional<ScanSummary> scan;            // when the agent was scanned
  ProbeFailure failure = ProbeFailure::none;  // for the results other than success and driver_down
};

// Scans the agent at address (HOST:PORT) until deadline, or until the peer of hangup_fd
// (the scraper's connection; -1: none) hangs up; counters extended in `counters`.
ProbeOutcome probe_agent(const std::string& address, CounterExtender& counters,
                         Clock::time_point deadline, int hangup_fd = -1);

// The same on the engine's event loop: never blocks; `done` is called once, on an engine
// thread, with what probe_agent would give. The scraper's going away is told through the
// handle (cancel: the probe ends as at its deadline). `counters` must stay, and see no other
// probe, until `done` is called.
std::shared_ptr<kavclient::ScanHandle> probe_agent_async(kavclient::ScanEngine& engine,
                                                         const std::string& address,
                                                         CounterExtender& counters,
                                                         Clock::time_point deadline,
                                                         std::function<void(ProbeOutcome)> done);

// Whether a REV reply reads as a kavond agent's revision text ("3.3 Build 40"): digits and
// dots, " Build ", digits. Anything else at the other end is not an agent.
bool is_agent_revision(std::string_view text);

struct ApiOutcome {
  int status;  // HTTP status
  std::string json;
  std::optional<ScanSummary> scan;  // when the agent was scanned
};

// The agent's tree in the client library's JSON form; 503 with {"error": ...} when the
// agent cannot be reached.
ApiOutcome api_tree(const std::string& address, Clock::time_point deadline);
// A scan for the targets list alone (no event log); nullopt for an address that names no
// host and port.
std::optional<ScanSummary> refresh_scan(const std::string& address, Clock::time_point deadline);
// Event log entries from byte offset `since` on, in the client library's JSON form of the
// event log.
ApiOutcome api_events(const std::string& address, uint64_t since, Clock::time_point deadline);

}  // namespace kavgate
