// The scan, level by level: each level's requests go out as one batch (in order, up
// to `parallel` at once) and the next level is built from the keys they found. Values
// land in place in the tree, so its order never depends on the timing.
#include "client/scan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "client/events.h"
#include "client/many.h"
#include "client/request.h"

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

struct Job {
  Value* value;
  Source source;
};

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

class Scanner {
 public:
  Scanner(const Endpoint& endpoint, const ScanOptions& options, Tree& tree)
      : endpoint_(endpoint), options_(options), tree_(tree) {}

  // resolve_error: the target could not be resolved (nothing is asked).
  void run(const Target& target, const Error* resolve_error);

 private:
  bool ask_rev();
  void ask(Value& v, Source source);
  // Why v is not asked now, empty when it is (then *ro holds the request's time-out).
  std::string skip_reason(Source source, RequestOptions* ro, bool* trimmed);
  // What one request for v gave: its reply (data), or the error when there was none.
  void take(Value& v, Source source, const Error* error, std::string_view data, bool trimmed);
  // One FCGETM request for the jobs from the first on, as many as fit. Returns how many of
  // them it settled (answered, failed or skipped); 0 when the agent does not answer FCGETM,
  // so that they are asked one by one.
  size_t ask_many(std::span<Job> jobs);
  // A request's time-out: the scan's, cut to what is left before the deadline (*trimmed);
  // false when less than kLeastRequestTime is left (the scan is then out of time).
  bool request_time(RequestOptions* ro, bool* trimmed);
  // The error text of a request that failed; a time-out that the deadline cut short marks
  // the scan out of time.
  std::string failure(const Error& error, bool trimmed);
  void batch(std::vector<Job>& jobs);
  // The event log's size and newest entries (event_tail_bytes), or skipped.
  void read_events();
  void count_exchange() {
    std::lock_guard<std::mutex> lock(mu_);
    ++tree_.exchanges;
  }
  void note(const Value& v, std::string_view request, bool failed);

  // Plans one value: its oid and type, and its job.
  void plan(std::vector<Job>& jobs, Value& v, std::string oid, ValueType type, Source source);
  template <class Group>
  void plan_fields(std::vector<Job>& jobs, Group& g, std::span<const Field<Group>> fields,
                   const std::string& index) {
    for (const Field<Group>& f : fields)
      plan(jobs, g.*f.member, f.suffix + index, f.type, f.source);
  }
  // The 64-bit values: an answered one is marked wide; one the agent does not serve is
  // asked again from its 32-bit twin (the field's fallback), where it has one.
  template <class Group>
  void plan_twins(std::vector<Job>& jobs, Group& g, std::span<const Field<Group>> fields,
                  const std::string& index) {
    for (const Field<Group>& f : fields) {
      if (!f.wide) continue;
      Value& v = g.*f.member;
      if (v.ok()) {
        v.wide = true;
      } else if (f.fallback != nullptr && not_served(v) && room(1)) {
        v = Value{};
        plan(jobs, v, f.fallback + index, f.type, f.source);
      }
    }
  }
  // How many entries a count asks for: 0 when it is not a number, cut to cap.
  uint32_t entries(Value& count, uint32_t cap);
  // Room for one more entry of `values` values under the request limit; taken when true.
  bool room(size_t values);

  bool usable_key(Value& key);

  const Endpoint& endpoint_;
  const ScanOptions& options_;
  Tree& tree_;
  std::mutex mu_;  // the tree's shared parts (agent, driver, counters) and progress
  std::atomic<bool> driver_down_{false};
  std::atomic<bool> agent_lost_{false};
  std::atomic<bool> fcget_off_{false};
  std::atomic<bool> out_of_time_{false};
  // FCGETM: 0 not tried yet, 1 the agent answers it, -1 one request per value.
  std::atomic<int> many_{options_.many ? 0 : -1};
  uint64_t reserved_ = 0;  // values the entries made so far hold (scanning thread only)
  ScanProgress progress_;
};

void Scanner::note(const Value& v, std::string_view request, bool failed) {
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

bool Scanner::ask_rev() {
  Value& rev = tree_.agent.revision;
  rev.type = ValueType::text;
  RequestOptions ro;
  bool trimmed = false;
  if (!request_time(&ro, &trimmed)) {
    set_skipped(rev, std::string(kDeadlineReason));
    tree_.agent.error = "deadline before REV";
    tree_.agent.error_kind = ErrorKind::timeout;
    return false;
  }
  Reply reply = request(endpoint_, kRevRequest, ro);
  ++tree_.exchanges;
  if (!reply.ok()) {
    set_failed(rev, failure(reply.error, trimmed));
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
  return tree_.agent.reachable;
}

bool Scanner::request_time(RequestOptions* ro, bool* trimmed) {
  std::chrono::milliseconds* timeout = &ro->timeout;
  *timeout = options_.timeout;
  *trimmed = false;
  ro->hangup_fd = options_.hangup_fd;
  if (hung_up(options_.hangup_fd)) {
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

std::string Scanner::failure(const Error& error, bool trimmed) {
  // Nor does one cut short because the one who asked has gone.
  if (hung_up(options_.hangup_fd)) trimmed = true;
  // A time-out cut short by the deadline says nothing about the agent.
  if (!trimmed || error.kind != ErrorKind::timeout) return error.message;
  out_of_time_ = true;
  return std::string(kDeadlineReason) + " (" + error.message + ")";
}

std::string Scanner::skip_reason(Source source, RequestOptions* ro, bool* trimmed) {
  if (agent_lost_) return "agent lost";
  if (fcget_off_) return "FCGET disabled";
  if (source == Source::driver && driver_down_) return "driver down";
  if (!request_time(ro, trimmed)) return std::string(kDeadlineReason);
  return {};
}

void Scanner::ask(Value& v, Source source) {
  RequestOptions ro;
  bool trimmed = false;
  if (std::string reason = skip_reason(source, &ro, &trimmed); !reason.empty()) {
    set_skipped(v, reason);
    return;
  }
  Reply reply = request(endpoint_, fcget_text(v.oid), ro);
  count_exchange();
  take(v, source, reply.ok() ? nullptr : &reply.error, reply.data, trimmed);
}

void Scanner::take(Value& v, Source source, const Error* error, std::string_view data,
                   bool trimmed) {
  bool lost = false;
  if (error != nullptr) {
    set_failed(v, failure(*error, trimmed));
    lost = !(trimmed && error->kind == ErrorKind::timeout);
  } else if (data.empty()) {
    set_failed(v, "no reply: the agent closed the connection");
  } else {
    set_reply(v, data);
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (lost && !agent_lost_.exchange(true)) {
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
        if (!driver_down_.exchange(true)) {
          tree_.driver.up = false;
          tree_.driver.reason = v.error;
          tree_.driver.oid = v.oid;
        }
      } else if (!driver_down_ && !tree_.driver.up) {
        tree_.driver.up = true;
      }
    }
  }
  note(v, fcget_text(v.oid), !v.ok());
}

size_t Scanner::ask_many(std::span<Job> jobs) {
  // The jobs not to ask now are settled where they stand; the others, as many as fit, are
  // named in one request.
  std::vector<size_t> asked;  // indexes into jobs
  std::vector<std::string_view> oids;
  size_t visited = 0;
  for (; visited < jobs.size(); ++visited) {
    Job& j = jobs[visited];
    RequestOptions each;
    bool cut = false;
    if (std::string reason = skip_reason(j.source, &each, &cut); !reason.empty()) {
      set_skipped(*j.value, reason);
      continue;
    }
    oids.push_back(j.value->oid);
    if (many_fit(oids) < oids.size()) {
      oids.pop_back();
      break;
    }
    asked.push_back(visited);
  }
  if (asked.empty()) return visited;
  RequestOptions ro;
  bool trimmed = false;
  if (std::string reason = skip_reason(Source::agent, &ro, &trimmed); !reason.empty()) {
    for (size_t i : asked) set_skipped(*jobs[i].value, reason);
    return visited;
  }
  ro.limit = kReplyLimit + kAgentRequestMax;  // the agent's limit and the frame around it
  Reply reply = request(endpoint_, many_text(oids), ro);
  count_exchange();
  if (!reply.ok()) {
    for (size_t i : asked) take(*jobs[i].value, jobs[i].source, &reply.error, {}, trimmed);
    return visited;
  }
  std::string why;
  std::optional<ManyReply> many = parse_many(reply.data, &why);
  if (!many || many->asked != asked.size()) {
    // An agent without FCGETM (or one whose reply does not add up): one by one from here.
    many_ = -1;
    return 0;
  }
  many_ = 1;
  for (size_t i = 0; i < many->replies.size(); ++i)
    take(*jobs[asked[i]].value, jobs[asked[i]].source, nullptr, many->replies[i], trimmed);
  // Stopped early: the rest go with the next request (or are skipped, the driver down).
  return many->replies.size() == asked.size() ? visited : asked[many->replies.size()];
}

void Scanner::batch(std::vector<Job>& jobs) {
  // FCGETM while the agent answers it: a level in as few exchanges as its requests allow.
  size_t from = 0;
  while (many_ >= 0 && from < jobs.size()) {
    size_t done = ask_many(std::span(jobs).subspan(from));
    if (done == 0) break;
    from += done;
  }
  if (from > 0) jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(from));
  if (jobs.empty()) return;
  unsigned workers = std::clamp(options_.parallel, 1u, kMaxParallel);
  if (workers > jobs.size()) workers = static_cast<unsigned>(jobs.size());
  if (workers <= 1) {
    for (Job& j : jobs) ask(*j.value, j.source);
    jobs.clear();
    return;
  }
  // Jobs are taken in order, so they are also sent in order.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) ask(*jobs[i].value, jobs[i].source);
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < workers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still does the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  jobs.clear();
}

void Scanner::read_events() {
  if (options_.event_tail_bytes == 0) {
    set_skipped(tree_.events.size, "not asked");
    return;
  }
  read_event_log(
      tree_.events, [&](Value& v) { ask(v, Source::agent); }, 0, options_.event_tail_bytes, true);
}

void Scanner::plan(std::vector<Job>& jobs, Value& v, std::string oid, ValueType type,
                   Source source) {
  v.oid = std::move(oid);
  v.type = type;
  jobs.push_back({&v, source});
}

uint32_t Scanner::entries(Value& count, uint32_t cap) {
  if (!count.ok() || count.number <= 0) return 0;
  if (count.number > static_cast<int64_t>(cap)) {
    count.truncated = true;
    count.cap = cap;
    tree_.truncated = true;
    return cap;
  }
  return static_cast<uint32_t>(count.number);
}

bool Scanner::room(size_t values) {
  if (options_.max_requests != 0 && reserved_ + values > options_.max_requests) {
    tree_.limited = true;
    return false;
  }
  reserved_ += values;
  return true;
}

// A key that indexes further objects must be one index component.
bool Scanner::usable_key(Value& key) {
  if (!key.ok()) return false;
  if (key.text.empty() || key.text.find_first_of(". \t") != std::string::npos) {
    key.status = ValueStatus::invalid;
    key.error = "not one index component (empty, or holds \".\" or a blank)";
    key.text.clear();
    return false;
  }
  return true;
}

void Scanner::run(const Target& target, const Error* resolve_error) {
  Clock::time_point t0 = Clock::now();
  tree_.target = target.text();
  tree_.started = std::chrono::system_clock::now();
  std::vector<Job> first;
  std::vector<Job> jobs;
  // Every top-level value has its oid even when it is never asked.
  plan(first, tree_.adapter_count, kAdapterCountOid, ValueType::number, Source::driver);
  plan_fields(jobs, tree_.host, host_fields(), "");
  plan(jobs, tree_.node_count, kNodeCountOid, ValueType::number, Source::driver);
  tree_.events.size.oid = std::string(kEventSizeOid);
  tree_.events.size.type = ValueType::number;
  reserved_ = 2 + first.size() + jobs.size();

  if (resolve_error != nullptr) {
    tree_.agent.error = "resolve " + target.host + ": " + resolve_error->message;
    tree_.agent.error_kind = ErrorKind::resolve;
    set_failed(tree_.agent.revision, tree_.agent.error);
  }
  if (resolve_error != nullptr || !ask_rev()) {
    std::string why = out_of_time_ ? std::string(kDeadlineReason) : "agent unreachable";
    for (std::vector<Job>* list : {&first, &jobs}) {
      for (Job& j : *list) set_skipped(*j.value, why);
    }
    set_skipped(tree_.events.size, why);
    tree_.out_of_time = out_of_time_;
    tree_.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
    return;
  }
  // The adapter count goes first: a silent driver then costs one time-out (alone, or at the
  // head of an FCGETM, which the agent ends when the driver is gone).
  if (many_ >= 0) {
    first.insert(first.end(), jobs.begin(), jobs.end());
    jobs.clear();
  }
  batch(first);
  batch(jobs);

  // The event log needs nothing of the tree: once the agent is known to take many values to
  // an exchange, it is read beside the levels, on a thread of its own (over distance every
  // exchange counts); else after them, as before.
  std::thread events;
  if (many_ > 0 && options_.event_tail_bytes > 0) {
    try {
      events = std::thread([this] { read_events(); });
    } catch (const std::system_error&) {
      // read after the levels instead
    }
  }

  // Adapter names and local node WWNs.
  tree_.adapters.resize(entries(tree_.adapter_count, kMaxAdapters));
  for (uint32_t i = 0; i < tree_.adapters.size(); ++i) {
    Adapter& a = tree_.adapters[i];
    a.index = i;
    plan(jobs, a.name, kAdapterNameOid + dot(i), ValueType::text, Source::driver);
  }
  tree_.nodes.resize(entries(tree_.node_count, kMaxNodes));
  for (uint32_t i = 0; i < tree_.nodes.size(); ++i) {
    Node& n = tree_.nodes[i];
    n.index = i;
    plan(jobs, n.wwn, kNodeWwnOid + dot(i), ValueType::wwn, Source::driver);
  }
  batch(jobs);

  // Adapter and node values.
  for (Adapter& a : tree_.adapters) {
    if (usable_key(a.name)) plan_fields(jobs, a, adapter_fields(), dot(a.name.text));
  }
  for (Node& n : tree_.nodes) {
    if (!usable_key(n.wwn)) continue;
    plan_fields(jobs, n, node_fields(), dot(n.wwn.text));
    plan_fields(jobs, n.fcp, node_fcp_fields(), dot(n.wwn.text));
  }
  batch(jobs);

  // Adapter port WWNs, local node port WWNs, remote node WWNs. An adapter whose port
  // count cannot be read still has its port 0.
  for (Adapter& a : tree_.adapters) {
    if (!a.name.ok()) continue;
    uint32_t ports = a.port_count.ok() ? entries(a.port_count, kMaxAdapterPorts) : 1;
    for (uint32_t p = 0; p < ports && room(1 + port_fields().size()); ++p) {
      Port& port = a.ports.emplace_back();
      port.index = p;
    }
    for (Port& port : a.ports)
      plan(jobs, port.wwn, kAdapterPortOid + dot(a.name.text) + dot(port.index), ValueType::wwn,
           Source::driver);
  }
  for (Node& n : tree_.nodes) {
    if (!n.wwn.ok()) continue;
    uint32_t ports = entries(n.port_count, kMaxNodePorts);
    for (uint32_t p = 0; p < ports && room(1); ++p) {
      NodePort& np = n.ports.emplace_back();
      np.index = p;
    }
    for (NodePort& np : n.ports)
      plan(jobs, np.wwn, kNodePortOid + dot(n.wwn.text) + dot(np.index), ValueType::wwn,
           Source::driver);
    uint32_t remotes = entries(n.remote_node_count, kMaxRemoteNodes);
    size_t remote_values = 1 + remote_fields().size() + remote_scsi_fields().size();
    for (uint32_t r = 0; r < remotes && room(remote_values); ++r) {
      RemoteNode& rn = n.remote_nodes.emplace_back();
      rn.index = r;
    }
    for (RemoteNode& rn : n.remote_nodes)
      plan(jobs, rn.wwn, kRemoteWwnOid + dot(n.wwn.text) + dot(rn.index), ValueType::wwn,
           Source::driver);
  }
  batch(jobs);

  // Port values; remote node values and SCSI target data.
  for (Adapter& a : tree_.adapters) {
    for (Port& port : a.ports) {
      if (usable_key(port.wwn)) plan_fields(jobs, port, port_fields(), dot(port.wwn.text));
    }
  }
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      if (!usable_key(rn.wwn)) continue;
      std::string index = dot(n.wwn.text) + dot(rn.wwn.text);
      plan_fields(jobs, rn, remote_fields(), index);
      plan_fields(jobs, rn.scsi, remote_scsi_fields(), index);
    }
  }
  batch(jobs);

  // The 32-bit twins of the counters an agent does not answer in 64 bits; connectors;
  // remote port WWNs; LUNs.
  for (Adapter& a : tree_.adapters) {
    for (Port& port : a.ports) {
      if (!port.wwn.ok()) continue;
      plan_twins(jobs, port, port_fields(), dot(port.wwn.text));
      uint32_t connectors = entries(port.connector_count, kMaxConnectors);
      for (uint32_t c = 0; c < connectors && room(connector_fields().size()); ++c)
        port.connectors.emplace_back().index = c;
      // The list is complete before its values are planned: the vector holds still.
      for (Connector& con : port.connectors)
        plan_fields(jobs, con, connector_fields(), dot(port.wwn.text) + dot(con.index));
    }
  }
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      if (!rn.wwn.ok()) continue;
      std::string index = dot(n.wwn.text) + dot(rn.wwn.text);
      uint32_t ports = entries(rn.port_count, kMaxRemotePorts);
      for (uint32_t p = 0; p < ports && room(1 + remote_port_fields().size()); ++p) {
        RemotePort& rp = rn.ports.emplace_back();
        rp.index = p;
      }
      uint32_t luns = entries(rn.scsi.lun_count, kMaxLuns);
      for (uint32_t l = 0; l < luns && room(lun_fields().size()); ++l) {
        Lun& lun = rn.luns.emplace_back();
        lun.index = l;
      }
      // Both lists are complete before their values are planned: the vectors hold still.
      for (RemotePort& rp : rn.ports)
        plan(jobs, rp.wwn, kRemotePortOid + index + dot(rp.index), ValueType::wwn, Source::driver);
      for (Lun& lun : rn.luns) plan_fields(jobs, lun, lun_fields(), index + dot(lun.index));
    }
  }
  batch(jobs);

  // Remote port addresses.
  for (Node& n : tree_.nodes) {
    for (RemoteNode& rn : n.remote_nodes) {
      for (RemotePort& rp : rn.ports) {
        if (usable_key(rp.wwn))
          plan_fields(jobs, rp, remote_port_fields(),
                      dot(n.wwn.text) + dot(rn.wwn.text) + dot(rp.wwn.text));
      }
    }
  }
  batch(jobs);

  if (events.joinable()) {
    events.join();
  } else {
    read_events();
  }
  tree_.out_of_time = out_of_time_;
  tree_.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
}

}  // namespace

Tree scan(const Endpoint& endpoint, const ScanOptions& options) {
  Tree tree;
  Scanner(endpoint, options, tree).run(endpoint.target(), nullptr);
  return tree;
}

Tree scan(const Target& target, const ScanOptions& options) {
  Endpoint endpoint;
  Error error;
  Tree tree;
  bool resolved = Endpoint::resolve(target, &endpoint, &error);
  Scanner(endpoint, options, tree).run(target, resolved ? nullptr : &error);
  return tree;
}

}  // namespace kavclient
