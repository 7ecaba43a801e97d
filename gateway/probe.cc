// The probe and the JSON API over the client library: the agent's tree scanned within the
// probe's time limit, then judged (unreachable, lost, out of time, driver down) and written.
#include "gateway/probe.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "client/events.h"
#include "client/request.h"
#include "client/scan.h"
#include "client/target.h"
#include "client/tree_json.h"
#include "gateway/agentmetrics.h"
#include "gateway/promtext.h"

namespace kavgate {

namespace {

// Requests in flight at once during a scan: the agent answers one connection at a time, so
// more than a few only wait in its queue.
constexpr unsigned kScanParallel = 4;
// The event log bytes one API call reads; "next" says where the following one goes on.
constexpr uint64_t kEventsPerCall = 65536;
constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kUnavailable = 503;

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

std::chrono::milliseconds left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(ms, std::chrono::milliseconds(1));
}

kavclient::ScanOptions scan_options(Clock::time_point deadline, uint64_t event_tail) {
  kavclient::ScanOptions o;
  o.deadline = deadline;  // every request, REV included, is cut to what is left
  o.parallel = kScanParallel;
  o.event_tail_bytes = event_tail;
  return o;
}

std::string error_json(const std::string& message) {
  return nlohmann::json{{"error", valid_utf8(message)}}.dump() + "\n";
}

// A REV reply longer than the agent's revision field is not one.
constexpr size_t kMaxRevisionBytes = 63;
constexpr const char* kNotAnAgent = "does not answer REV as a kavond agent";

bool answers_as_agent(const kavclient::Tree& tree) {
  const kavclient::Value& rev = tree.agent.revision;
  return !tree.agent.reachable || (rev.ok() && is_agent_revision(rev.text));
}

// Why an agent that did not answer REV was not reached.
ProbeFailure unreached(const kavclient::Tree& tree) {
  switch (tree.agent.error_kind) {
    case kavclient::ErrorKind::resolve:
      return ProbeFailure::resolve;
    case kavclient::ErrorKind::refused:
      return ProbeFailure::refused;
    case kavclient::ErrorKind::timeout:
      return ProbeFailure::timeout;
    default:
      return ProbeFailure::unreachable;
  }
}

// The scan's summary; of a target that is no agent, nothing it answered.
ScanSummary summary_of(const kavclient::Tree& tree, ScanBy by, Clock::time_point begun) {
  ScanSummary s = summarize(tree, by, begun);
  if (answers_as_agent(tree)) return s;
  ScanSummary bare;
  bare.by = s.by;
  bare.begun = s.begun;
  bare.started = s.started;
  bare.seconds = s.seconds;
  bare.reason = kNotAnAgent;
  return bare;
}

}  // namespace

const char* failure_name(ProbeFailure f) {
  switch (f) {
    case ProbeFailure::none:
      return "none";
    case ProbeFailure::refused:
      return "refused";
    case ProbeFailure::unreachable:
      return "unreachable";
    case ProbeFailure::timeout:
      return "timeout";
    case ProbeFailure::lost:
      return "lost";
    case ProbeFailure::resolve:
      return "resolve";
    case ProbeFailure::not_an_agent:
      return "not_an_agent";
    case ProbeFailure::too_large:
      return "too_large";
  }
  return "unreachable";
}

bool is_agent_revision(std::string_view text) {
  constexpr std::string_view kBuild = " Build ";
  size_t at = text.find(kBuild);
  if (text.size() > kMaxRevisionBytes || at == std::string_view::npos || at == 0) return false;
  std::string_view version = text.substr(0, at), build = text.substr(at + kBuild.size());
  auto digits = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(build) || version.front() == '.' || version.back() == '.') return false;
  for (size_t i = 0; i < version.size(); i++) {
    char c = version[i];
    if (c == '.' ? version[i + 1] == '.' : c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

ProbeOutcome bad_address(const std::string& address, const std::string& error) {
  return {ProbeResult::unreachable, "", one_line(address + ": " + error), std::nullopt,
          ProbeFailure::unreachable};
}

// The probe's verdict on the tree its scan gave, and its metrics.
ProbeOutcome outcome_of(const kavclient::Tree& tree, CounterExtender& counters,
                        Clock::time_point start, Clock::time_point end) {
  ScanSummary summary = summary_of(tree, ScanBy::probe, start);
  double took = std::chrono::duration<double>(end - start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3g", took);

  if (!answers_as_agent(tree))
    return {ProbeResult::not_an_agent, "", one_line(tree.target + ": " + kNotAnAgent), summary,
            ProbeFailure::not_an_agent};
  if (tree.out_of_time) {
    std::string why = tree.agent.reachable ? "" : ": " + tree.agent.error;
    return {ProbeResult::timeout, "",
            one_line("probe of " + tree.target + " timed out after " + seconds + " s" + why),
            summary, ProbeFailure::timeout};
  }
  if (!tree.agent.reachable)
    return {tree.agent.error_kind == kavclient::ErrorKind::timeout ? ProbeResult::timeout
                                                                   : ProbeResult::unreachable,
            "", one_line(tree.target + ": " + tree.agent.error), summary, unreached(tree)};
  if (!tree.agent.error.empty())
    return {ProbeResult::unreachable, "",
            one_line(tree.target + " was lost during the probe: " + tree.agent.error), summary,
            ProbeFailure::lost};

  Exposition e;
  tree_metrics(tree, counters, {start, end}, e);
  std::string body = e.text();
  if (body.size() > kMaxProbeBytes)
    return {ProbeResult::too_large, "",
            one_line(tree.target + ": its metrics take " + std::to_string(body.size()) +
                     " bytes, more than " + std::to_string(kMaxProbeBytes)),
            summary, ProbeFailure::too_large};
  ProbeResult r = tree.driver.up == false ? ProbeResult::driver_down : ProbeResult::success;
  std::string reason =
      r == ProbeResult::driver_down ? one_line("driver down: " + tree.driver.reason) : "";
  return {r, std::move(body), reason, summary, ProbeFailure::none};
}

}  // namespace

ProbeOutcome probe_agent(const std::string& address, CounterExtender& counters,
                         Clock::time_point deadline, int hangup_fd) {
  kavclient::Target target;
  std::string error;
  if (!kavclient::parse_target(address, &target, &error)) return bad_address(address, error);
  Clock::time_point start = Clock::now();
  kavclient::ScanOptions options = scan_options(deadline, 0);
  options.hangup_fd = hangup_fd;
  kavclient::Tree tree = kavclient::scan(target, options);
  return outcome_of(tree, counters, start, Clock::now());
}

std::shared_ptr<kavclient::ScanHandle> probe_agent_async(kavclient::ScanEngine& engine,
                                                         const std::string& address,
                                                         CounterExtender& counters,
                                                         Clock::time_point deadline,
                                                         std::function<void(ProbeOutcome)> done) {
  kavclient::Target target;
  std::string error;
  if (!kavclient::parse_target(address, &target, &error)) {
    asio::post(engine.context(), [done = std::move(done), outcome = bad_address(address, error)] {
      done(outcome);
    });
    return std::make_shared<kavclient::ScanHandle>(std::weak_ptr<kavclient::AsyncScan>());
  }
  Clock::time_point start = Clock::now();
  return kavclient::scan_async(
      engine, target, scan_options(deadline, 0),
      [&counters, start, done = std::move(done)](kavclient::Tree tree) {
        done(outcome_of(tree, counters, start, Clock::now()));
      });
}

ApiOutcome api_tree(const std::string& address, Clock::time_point deadline) {
  kavclient::Target target;
  std::string error;
  if (!kavclient::parse_target(address, &target, &error))
    return {kBadRequest, error_json(address + ": " + error), std::nullopt};
  Clock::time_point start = Clock::now();
  kavclient::Tree tree =
      kavclient::scan(target, scan_options(deadline, kavclient::kDefaultEventTail));
  ScanSummary summary = summary_of(tree, ScanBy::tree, start);
  if (!answers_as_agent(tree))
    return {kUnavailable, error_json(tree.target + ": " + kNotAnAgent), summary};
  if (!tree.agent.reachable)
    return {kUnavailable, error_json(tree.target + ": " + tree.agent.error), summary};
  return {kOk, kavclient::dump_json(kavclient::to_json(tree), 2) + "\n", summary};
}

std::optional<ScanSummary> refresh_scan(const std::string& address, Clock::time_point deadline) {
  kavclient::Target target;
  std::string error;
  if (!kavclient::parse_target(address, &target, &error)) return std::nullopt;
  Clock::time_point start = Clock::now();
  return summary_of(kavclient::scan(target, scan_options(deadline, 0)), ScanBy::refresh, start);
}

ApiOutcome api_events(const std::string& address, uint64_t since, Clock::time_point deadline) {
  kavclient::Target target;
  std::string error;
  if (!kavclient::parse_target(address, &target, &error))
    return {kBadRequest, error_json(address + ": " + error), std::nullopt};
  kavclient::Endpoint endpoint;
  kavclient::Error resolve_error;
  if (!kavclient::Endpoint::resolve(target, &endpoint, &resolve_error))
    return {kUnavailable, error_json(target.text() + ": " + resolve_error.message), std::nullopt};
  kavclient::RequestOptions ro;
  ro.timeout = std::min(ro.timeout, left(deadline));
  // Only an agent's log is passed on: whatever else listens there is not asked further.
  kavclient::Reply rev = kavclient::request(endpoint, "REV", ro);
  if (!rev.ok())
    return {kUnavailable, error_json(target.text() + ": " + rev.error.message), std::nullopt};
  if (!is_agent_revision(rev.data))
    return {kUnavailable, error_json(target.text() + ": " + kNotAnAgent), std::nullopt};
  ro.timeout = std::min(ro.timeout, left(deadline));
  kavclient::Events ev = kavclient::read_events(endpoint, since, kEventsPerCall, ro);
  if (ev.size.status == kavclient::ValueStatus::failed)
    return {kUnavailable, error_json(target.text() + ": " + ev.size.error), std::nullopt};
  return {kOk, kavclient::dump_json(kavclient::to_json(ev), 2) + "\n", std::nullopt};
}

}  // namespace kavgate
