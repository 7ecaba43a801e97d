// What the gateway keeps between requests: per target, the lock that runs its probes one
// after another, the wrap offsets of its counters, its last probe's outcome and the summary
// of its last scan of any kind; for the whole gateway, the counts and durations of its probes
// (its own /metrics).
#pragma once

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gateway/promtext.h"
#include "gateway/scansummary.h"
#include "gateway/wrap.h"

namespace kavgate {

enum class ProbeResult {
  success,       // kavon_up 1, the driver answered
  driver_down,   // kavon_up 1 with kavon_driver_up 0
  unreachable,   // kavon_up 0: no agent answered, or it was lost
  timeout,       // kavon_up 0: the probe ran out of time
  denied,        // 403: not a target of the targets file
  invalid,       // 400: no target, or one that names no host and port
  not_an_agent,  // kavon_up 0: something else answered
  too_large,     // kavon_up 0: its metrics were over kMaxProbeBytes
};
inline constexpr ProbeResult kAllProbeResults[] = {
    ProbeResult::success,      ProbeResult::driver_down, ProbeResult::unreachable,
    ProbeResult::timeout,      ProbeResult::denied,      ProbeResult::invalid,
    ProbeResult::not_an_agent, ProbeResult::too_large,
};
const char* result_name(ProbeResult r);

struct LastProbe {
  ProbeResult result;
  std::time_t when;  // wall clock at its end
  double seconds;
  std::string reason;  // for the results other than success
};

// The turn of one probe of a target, held for the whole probe. Waiting for it holds no
// thread: a probe asks, and is called back when the turn is its own, or when it withdraws
// first (its deadline, its scraper gone).
class ProbeTurn {
 public:
  using Granted = std::function<void(bool granted)>;

  // Queues for the turn. `granted` is called once, without the lock: true when the turn is
  // this one's (at once, on this thread, when it is free), false when withdraw(ticket) comes
  // first. Returns the ticket.
  uint64_t ask(Granted granted);
  // The waiter gives up; nothing when it already had its turn.
  void withdraw(uint64_t ticket);
  // The turn passes to the longest waiting (its granted(true) runs on this thread).
  void give_back();

 private:
  std::mutex mutex_;
  bool taken_ = false;
  uint64_t tickets_ = 0;
  std::deque<std::pair<uint64_t, Granted>> waiting_;
};

class TargetState {
 public:
  ProbeTurn turn;                           // held for a whole probe
  CounterExtender counters;                 // used by the probe that holds the turn
  std::atomic<int> scans_running{0};        // of any kind (ScanRunning)
  std::atomic<bool> refresh_queued{false};  // a refresh scan waits or runs

  void set_last(LastProbe p);
  std::optional<LastProbe> last() const;
  // The summary of the newest scan of any kind; an older one that ends later is dropped.
  void set_scan(ScanSummary s);
  std::optional<ScanSummary> scan() const;

 private:
  mutable std::mutex last_mutex_;
  std::optional<LastProbe> last_;
  std::optional<ScanSummary> scan_;
};

// Counts a scan of the target for as long as it runs.
class ScanRunning {
 public:
  explicit ScanRunning(TargetState& s) : state_(s) { state_.scans_running++; }
  ~ScanRunning() { state_.scans_running--; }
  ScanRunning(const ScanRunning&) = delete;
  ScanRunning& operator=(const ScanRunning&) = delete;

 private:
  TargetState& state_;
};

// Targets by canonical address. A target not probed for kIdleRetention is forgotten, with
// its wrap offsets (its series then start again, as after a restart of the gateway).
class TargetStates {
 public:
  static constexpr std::chrono::hours kIdleRetention{1};

  // The target's state, made when there is none, and marked as used now.
  std::shared_ptr<TargetState> get(const std::string& key);
  // The target's state if it has one; null otherwise.
  std::shared_ptr<TargetState> find(const std::string& key) const;
  std::optional<LastProbe> last(const std::string& key) const;
  void forget_idle(Clock::time_point now);

 private:
  struct Entry {
    std::shared_ptr<TargetState> state;
    Clock::time_point used;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> targets_;
};

// The probes in flight, at most a limit: one more is refused at once rather than waiting.
class ProbeSlots {
 public:
  explicit ProbeSlots(unsigned limit) : limit_(limit) {}
  // False, counted as refused, when the limit is reached.
  bool take();
  void give_back() { in_flight_--; }
  // A probe cut short because its scraper closed the connection.
  void cancelled() { cancelled_++; }
  // kavgate_probes_in_flight, kavgate_probes_max_in_flight, kavgate_probes_refused_total,
  // kavgate_probes_cancelled_total.
  void write(Exposition& e) const;

 private:
  const unsigned limit_;
  std::atomic<unsigned> in_flight_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> cancelled_{0};
};

class GatewayMetrics {
 public:
  // Upper bounds of the probe duration histogram, in seconds.
  static constexpr double kBuckets[] = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

  void record(ProbeResult r, double seconds);
  // kavgate_probes_total, kavgate_probe_duration_seconds, kavgate_build_info.
  void write(Exposition& e) const;

 private:
  mutable std::mutex mutex_;
  uint64_t results_[std::size(kAllProbeResults)] = {};
  HistogramData durations_{std::vector<double>(std::begin(kBuckets), std::end(kBuckets)),
                           std::vector<uint64_t>(std::size(kBuckets)), 0, 0};
};

}  // namespace kavgate
