// Per-target state and the gateway's own probe counts.
#include "gateway/state.h"

#include <algorithm>

#ifndef KAVON_VERSION
#define KAVON_VERSION "unknown"
#endif
#ifndef KAVGATE_REVISION
#define KAVGATE_REVISION "unknown"
#endif
#ifndef KAVGATE_COMPILER
#define KAVGATE_COMPILER "unknown"
#endif

namespace kavgate {

const char* result_name(ProbeResult r) {
  switch (r) {
    case ProbeResult::success:
      return "success";
    case ProbeResult::driver_down:
      return "driver_down";
    case ProbeResult::unreachable:
      return "unreachable";
    case ProbeResult::timeout:
      return "timeout";
    case ProbeResult::denied:
      return "denied";
    case ProbeResult::not_an_agent:
      return "not_an_agent";
    case ProbeResult::too_large:
      return "too_large";
    case ProbeResult::invalid:
      break;
  }
  return "invalid";
}

bool ProbeSlots::take() {
  if (++in_flight_ <= limit_) return true;
  in_flight_--;
  refused_++;
  return false;
}

void ProbeSlots::write(Exposition& e) const {
  e.family("kavgate_probes_in_flight", MetricType::gauge, "Probes running now.")
      .add({}, uint64_t(in_flight_.load()));
  e.family("kavgate_probes_max_in_flight", MetricType::gauge,
           "Probes that may run at once (--probe.max-in-flight); more are refused with 503.")
      .add({}, uint64_t(limit_));
  e.family("kavgate_probes_refused_total", MetricType::counter,
           "Probes refused with 503 because kavgate_probes_max_in_flight were running.")
      .add({}, refused_.load());
  e.family("kavgate_probes_cancelled_total", MetricType::counter,
           "Probes cut short because their scraper closed the connection.")
      .add({}, cancelled_.load());
}

uint64_t ProbeTurn::ask(Granted granted) {
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++tickets_;
    if (taken_) {
      waiting_.emplace_back(ticket, std::move(granted));
      return ticket;
    }
    taken_ = true;
  }
  granted(true);
  return ticket;
}

void ProbeTurn::withdraw(uint64_t ticket) {
  Granted refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [ticket](const auto& w) { return w.first == ticket; });
    if (it == waiting_.end()) return;
    refused = std::move(it->second);
    waiting_.erase(it);
  }
  refused(false);
}

void ProbeTurn::give_back() {
  Granted next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) {
      taken_ = false;
      return;
    }
    next = std::move(waiting_.front().second);
    waiting_.pop_front();
  }
  next(true);
}

void TargetState::set_last(LastProbe p) {
  std::lock_guard<std::mutex> lock(last_mutex_);
  last_ = std::move(p);
}

std::optional<LastProbe> TargetState::last() const {
  std::lock_guard<std::mutex> lock(last_mutex_);
  return last_;
}

void TargetState::set_scan(ScanSummary s) {
  std::lock_guard<std::mutex> lock(last_mutex_);
  if (scan_ && scan_->begun > s.begun) return;
  scan_ = std::move(s);
}

std::optional<ScanSummary> TargetState::scan() const {
  std::lock_guard<std::mutex> lock(last_mutex_);
  return scan_;
}

std::shared_ptr<TargetState> TargetStates::get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = targets_[key];
  if (!e.state) e.state = std::make_shared<TargetState>();
  e.used = Clock::now();
  return e.state;
}

std::shared_ptr<TargetState> TargetStates::find(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = targets_.find(key);
  return it == targets_.end() ? nullptr : it->second.state;
}

std::optional<LastProbe> TargetStates::last(const std::string& key) const {
  std::shared_ptr<TargetState> s = find(key);
  if (!s) return std::nullopt;
  return s->last();
}

void TargetStates::forget_idle(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (now - it->second.used > kIdleRetention)
      it = targets_.erase(it);  // a probe still running keeps its state alive until it ends
    else
      ++it;
  }
}

void GatewayMetrics::record(ProbeResult r, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[static_cast<size_t>(r)]++;
  if (r == ProbeResult::denied || r == ProbeResult::invalid) return;  // nothing was probed
  for (size_t i = 0; i < durations_.bounds.size(); i++)
    if (seconds <= durations_.bounds[i]) durations_.cumulative[i]++;
  durations_.sum += seconds;
  durations_.count++;
}

void GatewayMetrics::write(Exposition& e) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Family& probes =
      e.family("kavgate_probes_total", MetricType::counter, "Requests to /probe, by their result.");
  for (ProbeResult r : kAllProbeResults)
    probes.add({{"result", result_name(r)}}, results_[static_cast<size_t>(r)]);
  e.family("kavgate_probe_duration_seconds", MetricType::histogram,
           "Time taken by the probes that reached out to an agent.")
      .add_histogram({}, durations_);
  e.family("kavgate_build_info", MetricType::gauge,
           "The version, source revision and compiler of kavgate; always 1.")
      .add({{"version", KAVON_VERSION},
            {"revision", KAVGATE_REVISION},
            {"compiler", KAVGATE_COMPILER}},
           1.0);
}

}  // namespace kavgate
