// The tree scan as steps without I/O, driven by the blocking scan (client/scan.h) and the
// asynchronous one (client/scan_async.h) alike: each step plans the requests one level of
// the tree needs, hands them out as exchanges, and takes their replies; the driver sends
// them however it likes. One driver call at a time: the steps hold no lock of their own.
//
// Values are filled in place in the tree, addressed by plain pointers. Those stay valid
// because every list of the tree is made in one piece from empty (entries_of) and never
// grows again during the scan, so no value an exchange refers to can move.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/events.h"
#include "client/request.h"
#include "client/scan_options.h"
#include "client/tree.h"

namespace kavclient {

// One value to ask and where it comes from.
struct Job {
  Value* value;
  Source source;
};

// One request the steps want sent: its text and options (the time-out cut to the
// deadline), and the values its reply settles.
struct Exchange {
  enum class Kind { rev, one, many, event };
  Kind kind = Kind::one;
  std::string text;
  RequestOptions options;
  bool trimmed = false;     // the time-out was cut short by the deadline
  std::vector<Job> asked;   // rev: none; one and event: one; many: in request order
  std::vector<size_t> at;   // many: each asked job's place in the level
  size_t from = 0, to = 0;  // many: the level's jobs this exchange visited
};

class ScanSteps {
 public:
  // stopped: whether the one who wants the tree has gone (then the scan ends as at its
  // deadline).
  ScanSteps(const ScanOptions& options, Tree& tree, std::function<bool()> stopped);

  // The top-level values get their oids; resolve_error: the target could not be resolved.
  void start(const Target& target, const Error* resolve_error);
  // REV, unless the deadline has passed already (the tree then says so).
  std::optional<Exchange> rev();
  void take_rev(const Exchange& exchange, const Reply& reply);
  // After REV: whether the levels follow; if not, the values are skipped and the tree is
  // complete.
  bool reachable();

  // Plans the next level of the tree: false when every level is done.
  bool next_level();
  // The next exchange of the level, nullopt when there is none to send now: the level is
  // done, or an FCGETM reply must come first (FCGETM exchanges go one after another).
  std::optional<Exchange> next_exchange();
  void take(const Exchange& exchange, const Reply& reply);
  // Every value of the level is settled.
  bool level_done() const;
  // Requests of values asked one by one that may be in flight at once.
  unsigned parallel() const;
  // Whether the level's values still go many to an exchange (or FCGETM is still to be
  // tried), one exchange after another.
  bool asks_many() const { return many_ >= 0; }
  // Whether the event log is read beside the levels from now on (the agent answers many
  // values per exchange: over distance every exchange counts); else after them.
  bool events_beside() const;

  // The event log, a chain of its own (one exchange at a time): nullopt when it is read.
  std::optional<Exchange> next_event();
  void take_event(const Exchange& exchange, const Reply& reply);

  // The scan's end: what the tree says about the whole scan.
  void finish();

 private:
  using Step = void (ScanSteps::*)();
  static const Step kSteps[];
  static const size_t kStepCount;

  // The levels, in order; each plans what the levels before it found.
  void plan_adapter_count();
  void plan_host();
  void plan_keys();
  void plan_adapter_and_node_values();
  void plan_port_and_remote_keys();
  void plan_port_and_remote_values();
  void plan_connectors_remote_ports_and_luns();
  void plan_remote_port_addresses();
  void plan_host_and_node_count();

  std::optional<Exchange> next_many();
  void take_many(const Exchange& exchange, const Reply& reply);

  // Why a value is not asked now, empty when it is (then *ro holds the request's time-out).
  std::string skip_reason(Source source, RequestOptions* ro, bool* trimmed);
  // The same for a value asked at a moment when the deadline had (!in_time) or had not passed.
  std::string_view held_back(Source source, bool in_time) const;
  // A request's time-out: the scan's, cut to what is left before the deadline (*trimmed);
  // false when less than the least request time is left (the scan is then out of time).
  bool request_time(RequestOptions* ro, bool* trimmed);
  // The error text of a request that failed; a time-out that the deadline cut short marks
  // the scan out of time.
  std::string failure(const Error& error, bool trimmed);
  // What one request for v gave: its reply (data), or the error when there was none.
  void take_value(Value& v, Source source, const Error* error, std::string_view data,
                  bool trimmed);
  void note(const Value& v, std::string_view request, bool failed);

  // Plans one value: its oid and type, and its job.
  void plan(Value& v, std::string oid, ValueType type, Source source);
  template <class Group>
  void plan_fields(Group& g, std::span<const Field<Group>> fields, const std::string& index) {
    for (const Field<Group>& f : fields) plan(g.*f.member, f.suffix + index, f.type, f.source);
  }
  // The 64-bit values: an answered one is marked wide; one the agent does not serve is
  // asked again from its 32-bit twin (the field's fallback), where it has one.
  template <class Group>
  void plan_twins(Group& g, std::span<const Field<Group>> fields, const std::string& index);
  // How many entries a count asks for: 0 when it is not a number, cut to cap.
  uint32_t entries(Value& count, uint32_t cap);
  // How many of `wanted` entries of `values` values each fit under the request limit; the
  // room they take is reserved.
  uint32_t room(uint32_t wanted, size_t values);
  // Makes a list's entries, indexed from 0, in one piece; a list that has entries already
  // keeps them as they are. The only place a list of the tree grows.
  template <class Entry>
  std::span<Entry> entries_of(std::vector<Entry>& list, uint32_t count);
  bool usable_key(Value& key);

  const ScanOptions& options_;
  Tree& tree_;
  std::function<bool()> stopped_;
  std::chrono::steady_clock::time_point t0_;
  bool driver_down_ = false;
  bool agent_lost_ = false;
  bool fcget_off_ = false;
  bool out_of_time_ = false;
  bool unreachable_ = false;
  // FCGETM: 0 not tried yet, 1 the agent answers it, -1 one request per value.
  int many_;
  uint64_t reserved_ = 0;  // values the entries made so far hold
  size_t step_ = 0;        // the next level to plan
  std::vector<Job> jobs_;  // the level's values, planned in one piece before any is asked
  size_t cursor_ = 0;      // the first job not handed out yet
  size_t in_flight_ = 0;   // exchanges of the level handed out and not taken yet
  bool many_in_flight_ = false;
  ScanProgress progress_;
  std::optional<EventLogReader> events_;
  bool events_read_ = false;
};

}  // namespace kavclient
