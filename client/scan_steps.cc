// The scan's steps: the levels of the tree in order, each planned from the keys the level
// before found, and the judgement of every reply (driver down, FCGET refused, agent lost,
// deadline) that decides what is still asked.
#include "client/scan_steps.h"

#include <algorithm>

#include "client/many.h"

namespace kavclient {

namespace {

using Clock = std::chrono::steady_clock;

// Replies after "Error: " that say the driver session is gone, and the refusal of FCGET.
constexpr std::string_view kDriverNotOpened = "Driver not opened";
constexpr std::string_view kDriverTimeout = "driver timeout";
constexpr std::string_view kFcgetDisabled = "FCGET  disabled";
// The reply of an agent that has no such object (an older agent, for a 64-bit counter).
constexpr std::string_view kNoSuchMember = "No such member(";
constexpr std::string_view kRevRequest = "REV";
// Why a value was not asked, or a request cut short, once the deadline came.
constexpr std::string_view kDeadlineReason = "deadline";
// Less time than this left before the deadline asks nothing more.
constexpr std::chrono::milliseconds kLeastRequestTime{1};
// About the most ids one FCGETM request names (those of remote nodes' values take some 40
// bytes each).
constexpr size_t kManyPerRequest = 128;
// The levels of the counts (the adapter count, then the host facts and the node count);
// the event log may be read beside the levels after them.
constexpr size_t kCountSteps = 2;

bool driver_gone(const Value& v) {
  return v.status == ValueStatus::error &&
         (v.error == kDriverNotOpened || v.error == kDriverTimeout);
}

// The agent serves no such value: it has no such object, or neither it nor its driver
// supports it.
bool not_served(const Value& v) {
  return v.status == ValueStatus::unsupported ||
         (v.status == ValueStatus::error && v.error.starts_with(kNoSuchMember));
}

std::string dot(const std::string& s) {
  return "." + s;
}
std::string dot(uint32_t n) {
  return "." + std::to_string(n);
}

}  // namespace

const ScanSteps::Step ScanSteps::kSteps[] = {
    &ScanSteps::plan_adapter_count,
    &ScanSteps::plan_host,
    &ScanSteps::plan_keys,
    &ScanSteps::plan_adapter_and_node_values,
    &ScanSteps::plan_port_and_remote_keys,
    &ScanSteps::plan_port_and_remote_values,
    &ScanSteps::plan_connectors_remote_ports_and_luns,
    &ScanSteps::plan_remote_port_addresses,
};
const size_t ScanSteps::kStepCount = std::size(kSteps);

ScanSteps::ScanSteps(const ScanOptions& options, Tree& tree, std::function<bool()> stopped)
    : options_(options), tree_(tree), stopped_(std::move(stopped)), many_(options.many ? 0 : -1) {}

void ScanSteps::start(const Target& target, const Error* resolve_error) {
  t0_ = Clock::now();
  tree_.target = target.text();
  tree_.started = std::chrono::system_clock::now();
  // Every top-level value has its oid even when it is never asked.
  auto name = [](Value& v, std::string oid, ValueType type) {
    v.oid = std::move(oid);
    v.type = type;
  };
  name(tree_.adapter_count, kAdapterCountOid, ValueType::number);
  for (const Field<Host>& f : host_fields()) name(tree_.host.*f.member, f.suffix, f.type);
  name(tree_.node_count, kNodeCountOid, ValueType::number);
  name(tree_.events.size, std::string(kEventSizeOid), ValueType::number);
  reserved_ = 2 + 1 + host_fields().size() + 1;
  if (resolve_error != nullptr) {
    tree_.agent.error = "resolve " + target.host + ": " + resolve_error->message;
    tree_.agent.error_kind = ErrorKind::resolve;
    set_failed(tree_.agent.revision, tree_.agent.error);
    unreachable_ = true;
  }
}

std::optional<Exchange> ScanSteps::rev() {
  if (unreachable_) return std::nullopt;
  Value& rev = tree_.agent.revision;
  rev.type = ValueType::text;
  Exchange ex;
  ex.kind = Exchange::Kind::rev;
  if (!request_time(&ex.options, &ex.trimmed)) {
    set_skipped(rev, std::string(kDeadlineReason));
    tree_.agent.error = "deadline before REV";
    tree_.agent.error_kind = ErrorKind::timeout;
    unreachable_ = true;
    return std::nullopt;
  }
  ex.text = kRevRequest;
  return ex;
}

void ScanSteps::take_rev(const Exchange& exchange, const Reply& reply) {
  Value& rev = tree_.agent.revision;
  ++tree_.exchanges;
  if (!reply.ok()) {
    set_failed(rev, failure(reply.error, exchange.trimmed));
    tree_.agent.error_kind = reply.error.kind;
  } else if (reply.data.empty()) {
    set_failed(rev, "no reply to REV: the agent closed the connection");
    tree_.agent.error_kind = ErrorKind::receive;
  } else {
    set_reply(rev, reply.data);
  }
  note(rev, kRevRequest, !rev.ok());
  tree_.agent.reachable = rev.has_raw;
  if (!rev.has_raw) tree_.agent.error = rev.error;
}

bool ScanSteps::reachable() {
  if (!unreachable_ && tree_.agent.reachable) return true;
  unreachable_ = true;
  std::string why = out_of_time_ ? std::string(kDeadlineReason) : "agent unreachable";
  set_skipped(tree_.adapter_count, why);
  for (const Field<Host>& f : host_fields()) set_skipped(tree_.host.*f.member, why);
  set_skipped(tree_.node_count, why);
  set_skipped(tree_.events.size, why);
  events_read_ = true;
  step_ = kStepCount;
  return false;
}

void ScanSteps::note(const Value& v, std::string_view request, bool failed) {
  ++tree_.requests;
  ++progress_.requests;
  if (failed) ++progress_.failed;
  if (options_.progress) {
    progress_.value = &v;
    progress_.request = request;
    options_.progress(progress_);
    progress_.value = nullptr;
    progress_.request = {};
  }
}

bool ScanSteps::request_time(RequestOptions* ro, bool* trimmed) {
  std::chrono::milliseconds* timeout = &ro->timeout;
  *timeout = options_.timeout;
  *trimmed = false;
  ro->hangup_fd = options_.hangup_fd;
  if (stopped_()) {
    out_of_time_ = true;
    return false;
  }
  if (!options_.deadline) return true;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*options_.deadline - Clock::now());
  if (left < kLeastRequestTime) {
    out_of_time_ = true;
    return false;
  }
  if (left < *timeout) {
    *timeout = left;
    *trimmed = true;
  }
  return true;
}

std::string ScanSteps::failure(const Error& error, bool trimmed) {
  // Nor does one cut short because the one who asked has gone.
  if (stopped_()) trimmed = true;
  // A time-out cut short by the deadline says nothing about the agent.
  if (!trimmed || error.kind != ErrorKind::timeout) return error.message;
  out_of_time_ = true;
  return std::string(kDeadlineReason) + " (" + error.message + ")";
}

std::string_view ScanSteps::held_back(Source source, bool in_time) const {
  if (agent_lost_) return "agent lost";
  if (fcget_off_) return "FCGET disabled";
  if (source == Source::driver && driver_down_) return "driver down";
  if (!in_time) return kDeadlineReason;
  return {};
}

std::string ScanSteps::skip_reason(Source source, RequestOptions* ro, bool* trimmed) {
  if (std::string_view why = held_back(source, true); !why.empty()) return std::string(why);
  if (!request_time(ro, trimmed)) return std::string(kDeadlineReason);
  return {};
}

void ScanSteps::take_value(Value& v, Source source, const Error* error, std::string_view data,
                           bool trimmed) {
  bool lost = false;
  if (error != nullptr) {
    set_failed(v, failure(*error, trimmed));
    // A time-out the deadline (or the one who asked, gone) cut short loses no agent.
    lost = !((trimmed || stopped_()) && error->kind == ErrorKind::timeout);
  } else if (data.empty()) {
    set_failed(v, "no reply: the agent closed the connection");
  } else {
    set_reply(v, data);
  }
  if (lost && !agent_lost_) {
    agent_lost_ = true;
    tree_.agent.error = "lost at " + v.oid + ": " + v.error;
    tree_.agent.error_kind = error->kind;
  }
  if (v.has_raw) {
    bool refused = v.status == ValueStatus::error && v.error == kFcgetDisabled;
    if (refused) {
      fcget_off_ = true;
      tree_.agent.fcget = false;
    } else if (!tree_.agent.fcget) {
      tree_.agent.fcget = true;
    }
    if (source == Source::driver && !refused) {
      if (driver_gone(v)) {
        if (!driver_down_) {
          driver_down_ = true;
          tree_.driver.up = false;
          tree_.driver.reason = v.error;
          tree_.driver.oid = v.oid;
        }
      } else if (!driver_down_ && !tree_.driver.up) {
        tree_.driver.up = true;
      }
    }
  }
  // The request's text only for one who watches the progress.
  note(v, options_.progress ? fcget_text(v.oid) : std::string(), !v.ok());
}

bool ScanSteps::next_level() {
  jobs_.clear();
  cursor_ = 0;
  if (step_ >= kStepCount) return false;
  (this->*kSteps[step_++])();
  return true;
}

std::optional<Exchange> ScanSteps::next_exchange() {
  if (many_ >= 0) return next_many();
  while (cursor_ < jobs_.size()) {
    const Job& j = jobs_[cursor_++];
    Exchange ex;
    if (std::string reason = skip_reason(j.source, &ex.options, &ex.trimmed); !reason.empty()) {
      set_skipped(*j.value, reason);
      continue;
    }
    ex.kind = Exchange::Kind::one;
    ex.text = fcget_text(j.value->oid);
    ex.asked = {j};
    ++in_flight_;
    return ex;
  }
  return std::nullopt;
}

std::optional<Exchange> ScanSteps::next_many() {
  if (many_in_flight_) return std::nullopt;
  // The jobs not to ask now are settled where they stand; the others, as many as fit, are
  // named in one request.
  while (cursor_ < jobs_.size()) {
    Exchange ex;
    ex.kind = Exchange::Kind::many;
    ex.from = cursor_;
    std::vector<std::string_view> oids;
    oids.reserve(kManyPerRequest);
    ex.asked.reserve(kManyPerRequest);
    ex.at.reserve(kManyPerRequest);
    ManyLength length;
    // The clock is read once for the request: its values are all asked at this moment.
    RequestOptions each;
    bool cut = false;
    bool in_time = request_time(&each, &cut);
    size_t visited = cursor_;
    for (; visited < jobs_.size(); ++visited) {
      const Job& j = jobs_[visited];
      if (std::string_view reason = held_back(j.source, in_time); !reason.empty()) {
        set_skipped(*j.value, std::string(reason));
        continue;
      }
      if (!length.take(j.value->oid)) break;
      oids.push_back(j.value->oid);
      ex.asked.push_back(j);
      ex.at.push_back(visited);
    }
    ex.to = cursor_ = visited;
    if (ex.asked.empty()) continue;
    if (std::string reason = skip_reason(Source::agent, &ex.options, &ex.trimmed);
        !reason.empty()) {
      for (const Job& j : ex.asked) set_skipped(*j.value, reason);
      continue;
    }
    ex.options.limit = kReplyLimit + kAgentRequestMax;  // the agent's limit and the frame
    ex.text = many_text(oids);
    many_in_flight_ = true;
    ++in_flight_;
    return ex;
  }
  return std::nullopt;
}

void ScanSteps::take(const Exchange& exchange, const Reply& reply) {
  --in_flight_;
  if (exchange.kind == Exchange::Kind::many) {
    take_many(exchange, reply);
    return;
  }
  ++tree_.exchanges;
  const Job& j = exchange.asked.front();
  take_value(*j.value, j.source, reply.ok() ? nullptr : &reply.error, reply.data,
             exchange.trimmed);
}

void ScanSteps::take_many(const Exchange& exchange, const Reply& reply) {
  many_in_flight_ = false;
  ++tree_.exchanges;
  if (!reply.ok()) {
    for (const Job& j : exchange.asked)
      take_value(*j.value, j.source, &reply.error, {}, exchange.trimmed);
    return;
  }
  std::string why;
  std::optional<ManyView> many = view_many(reply.data, &why);
  if (!many || many->asked != exchange.asked.size()) {
    // An agent without FCGETM (or one whose reply does not add up): one by one from here.
    many_ = -1;
    cursor_ = exchange.from;
    return;
  }
  many_ = 1;
  for (size_t i = 0; i < many->replies.size(); ++i) {
    const Job& j = exchange.asked[i];
    take_value(*j.value, j.source, nullptr, many->replies[i], exchange.trimmed);
  }
  // Stopped early: the rest go with the next request (or are skipped, the driver down).
  if (many->replies.size() < exchange.asked.size()) cursor_ = exchange.at[many->replies.size()];
}

bool ScanSteps::level_done() const {
  return cursor_ >= jobs_.size() && in_flight_ == 0;
}

unsigned ScanSteps::parallel() const {
  return std::clamp(options_.parallel, 1u, kMaxParallel);
}

bool ScanSteps::events_beside() const {
  return step_ == kCountSteps && many_ > 0 && options_.event_tail_bytes > 0;
}

std::optional<Exchange> ScanSteps::next_event() {
  if (events_read_) return std::nullopt;
  if (!events_) {
    if (options_.event_tail_bytes == 0) {
      set_skipped(tree_.events.size, "not asked");
      events_read_ = true;
      return std::nullopt;
    }
    events_.emplace(tree_.events, 0, options_.event_tail_bytes, true);
  }
  for (Value* v; (v = events_->next()) != nullptr; events_->took()) {
    Exchange ex;
    ex.kind = Exchange::Kind::event;
    if (std::string reason = skip_reason(Source::agent, &ex.options, &ex.trimmed);
        !reason.empty()) {
      set_skipped(*v, reason);
      continue;
    }
    ex.text = fcget_text(v->oid);
    ex.asked = {Job{v, Source::agent}};
    return ex;
  }
  events_read_ = true;
  return std::nullopt;
}

void ScanSteps::take_event(const Exchange& exchange, const Reply& reply) {
  ++tree_.exchanges;
  const Job& j = exchange.asked.front();
  take_value(*j.value, j.source, reply.ok() ? nullptr : &reply.error, reply.data,
             exchange.trimmed);
  events_->took();
}

void ScanSteps::finish() {
  tree_.out_of_time = out_of_time_;
  tree_.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0_);
}

void ScanSteps::plan(Value& v, std::string oid, ValueType type, Source source) {
  v.oid = std::move(oid);
  v.type = type;
  jobs_.push_back({&v, source});
}

template <class Group>
void ScanSteps::plan_twins(Group& g, std::span<const Field<Group>> fields,
                           const std::string& index) {
  for (const Field<Group>& f : fields) {
    if (!f.wide) continue;
    Value& v = g.*f.member;
    if (v.ok()) {
      v.wide = true;
    } else if (f.fallback != nullptr && not_served(v) && room(1, 1) == 1) {
      v = Value{};
      plan(v, f.fallback + index, f.type, f.source);
    }
  }
}

uint32_t ScanSteps::entries(Value& count, uint32_t cap) {
  if (!count.ok() || count.number <= 0) return 0;
  if (count.number > static_cast<int64_t>(cap)) {
    count.truncated = true;
    count.cap = cap;
    tree_.truncated = true;
    return cap;
  }
  return static_cast<uint32_t>(count.number);
}

uint32_t ScanSteps::room(uint32_t wanted, size_t values) {
  uint64_t fit = wanted;
  if (options_.max_requests != 0 && values > 0) {
    uint64_t left = options_.max_requests > reserved_ ? options_.max_requests - reserved_ : 0;
    fit = std::min<uint64_t>(wanted, left / values);
    if (fit < wanted) tree_.limited = true;
  }
  reserved_ += fit * values;
  return static_cast<uint32_t>(fit);
}

template <class Entry>
std::span<Entry> ScanSteps::entries_of(std::vector<Entry>& list, uint32_t count) {
  if (list.empty()) {
    list.resize(count);
    for (uint32_t i = 0; i < count; ++i) list[i].index = i;
  }
  return list;
}

// A key that indexes further objects must be one index component.
bool ScanSteps::usable_key(Value& key) {
  if (!key.ok()) return false;
  if (key.text.empty() || key.text.find_first_of(". \t") != std::string::npos) {
    key.status = ValueStatus::invalid;
    key.error = "not one index component (empty, or holds \".\" or a blank)";
    key.text.clear();
    return false;
  }
  return true;
}

// The adapter count first: a silent driver then costs one time-out (alone, or at the head of
// an FCGETM, which the agent ends when the driver is gone). The host facts and the node count
// go with it where the agent may answer many values to an exchange.
void ScanSteps::plan_adapter_count() {
  plan(tree_.adapter_count, kAdapterCountOid, ValueType::number, Source::driver);
  if (options_.many) plan_host_and_node_count();
}

void ScanSteps::plan_host() {
  if (!options_.many) plan_host_and_node_count();
}

void ScanSteps::plan_host_and_node_count() {
  plan_fields(tree_.host, host_fields(), "");
  plan(tree_.node_count, kNodeCountOid, ValueType::number, Source::driver);
}

// Adapter names and local node WWNs.
void ScanSteps::plan_keys() {
  for (Adapter& a : entries_of(tree_.adapters, entries(tree_.adapter_count, kMaxAdapters)))
    plan(a.name, kAdapterNameOid + dot(a.index), ValueType::text, Source::driver);
  for (Node& n : entries_of(tree_.nodes, entries(tree_.node_count, kMaxNodes)))
    plan(n.wwn, kNodeWwnOid + dot(n.index), ValueType::wwn, Source::driver);
}

void ScanSteps::plan_adapter_and_node_values() {
  for (Adapter& a : tree_.adapters) {
    if (usable_key(a.name)) plan_fields(a, adapter_fields(), dot(a.name.text));
  }
  for (Node& n : tree_.nodes) {
    if (!usable_key(n.wwn)) continue;
    plan_fields(n, node_fields(), dot(n.wwn.text));
    plan_fields(n.fcp, node_fcp_fields(), dot(n.wwn.text));
  }
}

// Adapter port WWNs, local node port WWNs, remote node WWNs. An adapter whose port count
// cannot be read still has its port 0.
void ScanSteps::plan_port_and_remote_keys() {
  for (Adapter& a : tree_.adapters) {
    if (!a.name.ok()) continue;
    uint32_t ports = a.port_count.ok() ? entries(a.port_count, kMaxAdapterPorts) : 1;
    for (Port& port : entries_of(a.ports, room(ports, 1 + port_fields().size())))
      plan(port.wwn, kAdapterPortOid + dot(a.name.text) + dot(port.index), ValueType::wwn,
           Source::driver);
  }
  size_t remote_values = 1 + remote_fields().size() + remote_scsi_fields().size();
  for (Node& n : tree_.nodes) {
    if (!n.wwn.ok()) continue;
    uint32_t ports = entries(n.port_count, kMaxNodePorts);
    for (NodePort& np : entries_of(n.ports, room(ports, 1)))
      plan(np.wwn, kNodePortOid + dot(n.wwn.text) + dot(np.index), ValueType::wwn,
           Source::driver);
    uint32_t remotes = entries(n.remote_node_count, kMaxRemoteNodes);
    for (RemoteNode& rn : entries_of(n.remote_nodes, room(remotes, remote_values)))
      plan(rn.wwn, kRemoteWwnOid + dot(n.wwn.text) + dot(rn.index), ValueType::wwn,
           Source::driver);
  }
}

// Port values; remote node values and SCSI target data.
void ScanSteps::plan_port_and_remote_values() {
  for (Adapter& a : tree_.adapters) {
    for (Port& port : a.ports) {
      if (usable_key(port.wwn)) plan_fields(port, port_fields(), dot(port.wwn.text));
    }
  }
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      if (!usable_key(rn.wwn)) continue;
      std::string index = dot(n.wwn.text) + dot(rn.wwn.text);
      plan_fields(rn, remote_fields(), index);
      plan_fields(rn.scsi, remote_scsi_fields(), index);
    }
  }
}

// The 32-bit twins of the counters an agent does not answer in 64 bits; connectors; remote
// port WWNs; LUNs.
void ScanSteps::plan_connectors_remote_ports_and_luns() {
  for (Adapter& a : tree_.adapters) {
    for (Port& port : a.ports) {
      if (!port.wwn.ok()) continue;
      plan_twins(port, port_fields(), dot(port.wwn.text));
      uint32_t connectors = entries(port.connector_count, kMaxConnectors);
      for (Connector& con :
           entries_of(port.connectors, room(connectors, connector_fields().size())))
        plan_fields(con, connector_fields(), dot(port.wwn.text) + dot(con.index));
    }
  }
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      if (!rn.wwn.ok()) continue;
      std::string index = dot(n.wwn.text) + dot(rn.wwn.text);
      uint32_t ports = entries(rn.port_count, kMaxRemotePorts);
      std::span<RemotePort> rports =
          entries_of(rn.ports, room(ports, 1 + remote_port_fields().size()));
      uint32_t luns = entries(rn.scsi.lun_count, kMaxLuns);
      std::span<Lun> lun_list = entries_of(rn.luns, room(luns, lun_fields().size()));
      for (RemotePort& rp : rports)
        plan(rp.wwn, kRemotePortOid + index + dot(rp.index), ValueType::wwn, Source::driver);
      for (Lun& lun : lun_list) plan_fields(lun, lun_fields(), index + dot(lun.index));
    }
  }
}

void ScanSteps::plan_remote_port_addresses() {
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      for (RemotePort& rp : rn.ports) {
        if (usable_key(rp.wwn))
          plan_fields(rp, remote_port_fields(),
                      dot(n.wwn.text) + dot(rn.wwn.text) + dot(rp.wwn.text));
      }
    }
  }
}

}  // namespace kavclient
