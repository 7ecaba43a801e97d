// The commands of kavctl over the client library: FCGETM or one request per value, replies
// printed as the agent sent them, exit statuses 0 (ok), 1 (an error reply or an
// incomplete tree), 2 (unreachable or a usage error).
#include "kavctl/kavctl.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "client/escape.h"
#include "client/events.h"
#include "client/request.h"
#include "client/scan.h"
#include "client/tree_json.h"
#include "kavctl/objects.h"
#include "kavctl/tree_text.h"

namespace kavctl {

using namespace kavclient;

namespace {

constexpr std::string_view kErrorPrefix = "Error: ";
constexpr uint64_t kEventBatch = 1 << 20;  // bytes per pass over the event log
constexpr size_t kTraceWidth = 200;        // reply bytes shown by -v
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

bool is_error(std::string_view reply) {
  return reply.substr(0, kErrorPrefix.size()) == kErrorPrefix;
}

// The agent's empty value is one zero byte.
std::string_view shown(std::string_view reply) {
  return reply.size() == 1 && reply[0] == '\0' ? std::string_view() : reply;
}

// Control characters escaped, line ends too: one trace line per request or reply.
std::string printable(std::string_view s, size_t width) {
  std::string out = terminal_text(s.substr(0, width), false);
  if (s.size() > width) out += "...";
  return out;
}

// Standard output and error show what the agent sent escaped on a terminal, unless --raw.
bool escape_out = false;
bool escape_err = false;

void out_text(std::string_view text) {
  std::string shown = escape_out ? terminal_text(text) : std::string(text);
  fwrite(shown.data(), 1, shown.size(), stdout);
}

class Session {
 public:
  explicit Session(const Options& o) : o_(o) { ro_.timeout = o.timeout; }

  bool resolve() {
    Error error;
    if (Endpoint::resolve(o_.target, &endpoint_, &error)) return true;
    fail(error.message);
    return false;
  }

  // One request, traced under -v.
  Reply send(const std::string& text) {
    Reply reply = request(endpoint_, text, ro_);
    trace(text, reply);
    return reply;
  }

  void trace(std::string_view text, const Reply& reply) const {
    if (!o_.verbose) return;
    fprintf(stderr, "> %s\n", printable(text, std::string::npos).c_str());
    if (reply.ok()) {
      fprintf(stderr, "< %s\n", printable(reply.data, kTraceWidth).c_str());
    } else {
      fprintf(stderr, "< (%s)\n", reply.error.message.c_str());
    }
  }

  void fail(const std::string& message) const {
    std::string shown = escape_err ? terminal_text(message, false) : message;
    fprintf(stderr, "kavctl: %s: %s\n", o_.target.text().c_str(), shown.c_str());
  }

  const Endpoint& endpoint() const { return endpoint_; }
  const RequestOptions& request_options() const { return ro_; }
  const Options& options() const { return o_; }

 private:
  const Options& o_;
  Endpoint endpoint_;
  RequestOptions ro_;
};

void print_reply(std::string_view reply) {
  std::string_view text = shown(reply);
  out_text(text);
  if (text.empty() || text.back() != '\n') fputc('\n', stdout);
}

// get, set, rev: one request each, the reply printed on its own line.
int exchange_each(Session& s, const std::vector<std::string>& requests) {
  int status = kExitOk;
  for (const std::string& text : requests) {
    Reply reply = s.send(text);
    if (!reply.ok()) {
      fflush(stdout);
      s.fail(reply.error.message);
      return kExitUnreachable;
    }
    if (reply.data.empty()) {
      // No reply at all: keep the line, say why.
      fputc('\n', stdout);
      fflush(stdout);
      s.fail("no reply to \"" + text + "\": the agent closed the connection");
      status = kExitError;
      continue;
    }
    print_reply(reply.data);
    if (is_error(reply.data)) status = kExitError;
  }
  return status;
}

// One request that must bring a reply: false, reported and with *status set, when it
// fails or the agent closes without a byte (no_reply says so).
bool ask(Session& s, const std::string& text, const std::string& no_reply, Reply* reply,
         int* status) {
  *reply = s.send(text);
  if (!reply->ok()) {
    s.fail(reply->error.message);
    *status = kExitUnreachable;
    return false;
  }
  if (reply->data.empty()) {
    s.fail(no_reply);
    *status = kExitError;
    return false;
  }
  return true;
}

// rev --json: {"revision": "3.3 Build 40"}, or {"error": "..."} for an error reply.
int cmd_rev_json(Session& s) {
  Reply reply;
  int status = kExitOk;
  if (!ask(s, "REV", "no reply to REV", &reply, &status)) return status;
  std::string text(shown(reply.data));
  bool error = is_error(text);
  nlohmann::json j = {{error ? "error" : "revision",
                       error ? text.substr(kErrorPrefix.size()) : text}};
  out_text(dump_json(j) + "\n");
  return error ? kExitError : kExitOk;
}

int cmd_raw(Session& s) {
  Reply reply;
  int status = kExitOk;
  if (!ask(s, s.options().args[0], "no reply: the agent closed the connection without data",
           &reply, &status))
    return status;
  out_text(reply.data);
  if (isatty(STDOUT_FILENO) && reply.data.back() != '\n') fputc('\n', stdout);
  return is_error(reply.data) ? kExitError : kExitOk;
}

int cmd_pairs(Session& s, const char* request) {
  Reply reply;
  int status = kExitOk;
  if (!ask(s, request, std::string("no reply to ") + request, &reply, &status)) return status;
  if (!s.options().json) {
    out_text(pairs_text(reply.data));
    return kExitOk;
  }
  // The agent's order, numbers as numbers: {"REV": 3, ...}, {"Port": "5678 (0x162e)", ...}.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, value] : pairs_of(reply.data)) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (!value.empty() && ec == std::errc() && ptr == value.data() + value.size())
      j[name] = n;
    else
      j[name] = value;
  }
  out_text(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  return kExitOk;
}

// The progress line on a terminal: rewritten in place, cleared at the end.
class Progress {
 public:
  Progress(bool on, std::string target) : on_(on), target_(std::move(target)) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void finish() {
    if (shown_) fputs("\r\033[K", stderr);
    shown_ = false;
    on_ = false;
  }
  void update(const ScanProgress& p) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < kProgressEvery) return;
    last_ = now;
    shown_ = true;
    fprintf(stderr, "\r\033[Kkavctl: scanning %s: %u requests", target_.c_str(), p.requests);
    if (p.failed > 0) fprintf(stderr, ", %u without a value", p.failed);
    fflush(stderr);
  }

 private:
  bool on_;
  std::string target_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

int cmd_tree(Session& s) {
  const Options& o = s.options();
  ScanOptions so;
  so.timeout = o.timeout;
  so.parallel = o.parallel;
  so.many = !o.one_by_one;
  Progress progress(!o.quiet && !o.verbose && isatty(STDERR_FILENO), o.target.text());
  so.progress = [&](const ScanProgress& p) {
    if (o.verbose && p.value != nullptr) {
      Reply r;
      if (p.value->has_raw) {
        r.data = p.value->raw;
      } else {
        r.error.kind = ErrorKind::receive;
        r.error.message = p.value->error;
      }
      s.trace(p.request, r);
    }
    progress.update(p);
  };
  Tree tree = scan(s.endpoint(), so);
  so.progress = nullptr;
  std::string out = o.json ? dump_json(to_json(tree), 2) + "\n" : tree_text(tree);
  progress.finish();  // before the tree comes out
  if (!tree.agent.reachable) {
    s.fail(tree.agent.error);
    return kExitUnreachable;
  }
  out_text(out);
  fflush(stdout);
  int status = kExitOk;
  if (!tree.agent.error.empty()) {
    s.fail("agent " + tree.agent.error);
    status = kExitError;
  }
  if (tree.agent.fcget == false) {
    s.fail("the agent refuses FCGET: the tree holds no objects");
    status = kExitError;
  }
  if (tree.driver.up == false) {
    s.fail("driver down (" + tree.driver.reason + " at " + tree.driver.oid +
           "): the tree holds no values that need the driver");
    status = kExitError;
  }
  return status;
}

int cmd_events(Session& s) {
  const Options& o = s.options();
  uint64_t since = o.since;
  bool first = true;
  bool reported = false;  // an outage reported while following
  for (;;) {
    Events ev;
    bool lost = false;
    std::string why;
    read_event_log(
        ev,
        [&](Value& v) {
          Reply reply = s.send(fcget_text(v.oid));
          if (!reply.ok()) {
            set_failed(v, reply.error.message);
            lost = true;
          } else if (reply.data.empty()) {
            set_failed(v, "no reply: the agent closed the connection");
          } else {
            set_reply(v, reply.data);
          }
          if (!v.ok() && why.empty()) why = v.error;
        },
        since, kEventBatch, false);
    bool read_all = ev.size.ok() && std::all_of(ev.reads.begin(), ev.reads.end(),
                                                [](const Value& r) { return r.ok(); });
    if (!read_all) {
      if (!o.follow || first) {
        s.fail("event log: " + why);
        return lost ? kExitUnreachable : kExitError;
      }
      if (!reported) s.fail("event log: " + why + " (still trying)");
      reported = true;
    } else {
      if (reported) s.fail("event log readable again");
      reported = false;
      if (ev.rewound && !first) s.fail("the event log started again");
      for (const EventEntry& e : ev.entries) {
        out_text((o.json ? dump_json(to_json(e)) : e.line) + "\n");
      }
      fflush(stdout);
      bool more = ev.next > since && static_cast<uint64_t>(ev.size.number) > ev.next;
      since = ev.next;
      first = false;
      if (more) continue;  // the rest of a long log, at once
      if (!o.follow) return kExitOk;
    }
    first = false;
    std::this_thread::sleep_for(o.interval);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  std::string_view text = shown(reply);
  std::vector<std::string> parts;
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    if (semi == std::string_view::npos) semi = text.size();
    parts.emplace_back(text.substr(pos, semi - pos));
    pos = semi + 1;
  }
  for (size_t i = 0; i < parts.size(); i += 2) {
    std::string name = parts[i];
    while (!name.empty() && name.back() == ' ')
      name.pop_back();  // "FCGET " keeps its blank on the wire
    pairs.emplace_back(name, i + 1 < parts.size() ? parts[i + 1] : "");
  }
  return pairs;
}

std::string pairs_text(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> pairs = pairs_of(reply);
  size_t width = 0;
  for (const auto& pair : pairs) width = std::max(width, pair.first.size());
  std::string out;
  for (auto& [name, value] : pairs) {
    std::string n = name;
    n.resize(width, ' ');
    out += n + "  " + value + "\n";
  }
  return out;
}

int run(const Options& o) {
  switch (o.command) {
    case Command::help:
      fputs(usage_text(), stdout);
      return kExitOk;
    case Command::version:
      printf("kavctl %s\n", KAVON_VERSION);
      return kExitOk;
    case Command::objects:
      print_objects(stdout, o.json, o.verbose);
      return kExitOk;
    default:
      break;
  }
  escape_out = escapes_for(STDOUT_FILENO, o.raw);
  escape_err = escapes_for(STDERR_FILENO, o.raw);
  Session s(o);
  if (!s.resolve()) return kExitUnreachable;
  switch (o.command) {
    case Command::get: {
      std::vector<std::string> requests;
      for (const std::string& oid : o.args) requests.push_back("FCGET " + oid);
      return exchange_each(s, requests);
    }
    case Command::set:
      return exchange_each(s, {"FCSET " + o.args[0] + " " + o.args[1]});
    case Command::rev:
      return o.json ? cmd_rev_json(s) : exchange_each(s, {"REV"});
    case Command::stats:
      return cmd_pairs(s, "STATS");
    case Command::config:
      return cmd_pairs(s, "CONFIG");
    case Command::raw:
      return cmd_raw(s);
    case Command::tree:
      return cmd_tree(s);
    case Command::events:
      return cmd_events(s);
    default:
      return kExitUsage;
  }
}

int main_with(const std::vector<std::string>& argv) {
  Options o;
  std::string error;
  if (!parse_args(argv, &o, &error)) {
    fprintf(stderr, "kavctl: %s\nTry 'kavctl --help'.\n", error.c_str());
    return kExitUsage;
  }
  return run(o);
}

}  // namespace kavctl
