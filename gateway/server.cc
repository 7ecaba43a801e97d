// kavgate's routes: /probe, /metrics, the JSON API, /-/healthy and the web pages.
#include "gateway/server.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "client/request.h"
#include "gateway/codesmodule.h"
#include "gateway/probe.h"
#include "gateway/procstat.h"
#include "gateway/promtext.h"

namespace kavgate {

namespace {

using nlohmann::json;

constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kMethodNotAllowed = 405;
constexpr int kNotFound = 404;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;

// The page for "/" when no web root is installed.
constexpr const char* kBuiltinLanding = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>kavgate</title></head>
<body><h1>kavgate</h1><p>The HTTP gateway to kavond agents.</p>
<form action="probe" method="get"><label>Target <input name="target"
 placeholder="host:port" required></label> <button>Probe</button></form>
<ul><li><a href="metrics">metrics</a></li><li><a href="api/v1/targets">targets</a></li>
<li><a href="-/healthy">health</a></li></ul></body></html>
)";

std::string iso_time(std::time_t t) {
  char buf[32];
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One line, whatever the request named in it.
void error_text(HttpResponse& res, int status, std::string line) {
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  res.status = status;
  res.set_content(valid_utf8(line) + "\n", kPlain);
}

void error_json(HttpResponse& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", valid_utf8(message)}}.dump() + "\n", kJson);
}

bool parse_offset(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno) return false;
  *out = v;
  return true;
}

}  // namespace

// The CPUs kavgate may run on (taskset, systemd's CPUAffinity=, a container's cpuset), as
// nproc counts them; the machine's when that cannot be read.
static unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

unsigned scan_threads() {
  return std::clamp(usable_cpus(), 1u, kMaxScanThreads);
}

double probe_timeout(double option_seconds, const std::string& header) {
  if (header.empty()) return option_seconds;
  char* end = nullptr;
  errno = 0;
  double scrape = std::strtod(header.c_str(), &end);
  if (errno || *end || !std::isfinite(scrape) || scrape <= 0) return option_seconds;
  double t = scrape - kScrapeTimeoutOffsetSeconds;
  if (t <= 0) t = scrape / 2;
  return std::min(option_seconds, t);
}

std::string probe_answer(const ProbeOutcome& out, double seconds) {
  bool up = out.failure == ProbeFailure::none;
  Exposition e;
  e.family("kavon_up", MetricType::gauge,
           "Whether the probe reached a kavond agent and read its tree (1) or not (0).")
      .add({}, up ? 1.0 : 0.0);
  e.family("kavon_probe_duration_seconds", MetricType::gauge,
           "Time the whole probe took, waiting for its turn included.")
      .add({}, seconds);
  if (!up)
    e.family("kavon_probe_failure_info", MetricType::gauge,
             "Why the probe failed: refused, unreachable, timeout, lost, resolve, not_an_agent "
             "or too_large; always 1.")
        .add({{"reason", failure_name(out.failure)}}, 1.0);
  return e.text() + out.body;
}

Gateway::Gateway(Options options, std::unique_ptr<TargetsFile> targets, std::optional<WebRoot> root,
                 Logger& log, std::optional<WebConfig> web)
    : options_(std::move(options)),
      log_(log),
      targets_(std::move(targets)),
      root_(std::move(root)),
      slots_(options_.max_in_flight),
      clients_(options_.max_connections_per_client) {
  std::string why;
  if (std::optional<PrometheusUrl> url = parse_prometheus_url(options_.prometheus_url, &why))
    prometheus_.emplace(std::move(*url), options_.timeout_seconds);
  web_ = std::make_shared<const WebConfig>(web ? std::move(*web) : WebConfig{});
  users_ = std::make_shared<const BasicAuth>(web_->users);
  current_tls_ = [this] { return this->web(); };
  HttpLimits limits;
  limits.request_time = kReadTimeout;
  limits.idle_time = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(options_.idle_timeout_seconds));
  limits.max_requests = kMaxRequestsPerConnection;
  std::function<void(SSL_CTX*)> tls;
  // The listeners' own context only takes the hello: the current configuration's context
  // serves each connection.
  if (web_->tls) tls = [this](SSL_CTX* ctx) { install_tls_switch(ctx, &current_tls_); };
  http_ = std::make_unique<HttpServer>(
      limits, clients_, [this](HttpRequest& q, Reply r) { dispatch(q, std::move(r)); }, tls);
}

bool Gateway::bind(std::string* error) {
  for (const ListenAddress& a : options_.listen)
    if (!http_->listen(a.host, a.port, error)) return false;
  return true;
}

void Gateway::run() {
  http_->run();
  // The probes still running answer nobody now.
  stopping_ = true;  // the engine's destructor ends those in flight
}

void Gateway::stop() { http_->stop(); }

std::shared_ptr<const WebConfig> Gateway::web() const {
  std::lock_guard<std::mutex> lock(web_mutex_);
  return web_;
}

std::shared_ptr<const BasicAuth> Gateway::users() const {
  std::lock_guard<std::mutex> lock(web_mutex_);
  return users_;
}

bool Gateway::reload(std::string* error) {
  std::lock_guard<std::mutex> reloading(reload_mutex_);
  std::vector<std::string> failures;
  if (targets_) {
    std::string why;
    if (targets_->load(&why)) {
      log_.log(
          LogLevel::info, "targets file read",
          {{"file", targets_->path()}, {"targets", std::to_string(targets_->current()->size())}});
    } else {
      failures.push_back(targets_->path() + ": " + why + "; keeping the previous targets");
    }
  }
  if (!options_.web_config_file.empty()) {
    std::string why;
    std::optional<WebConfig> c = load_web_config(options_.web_config_file, &why);
    if (c && c->tls.has_value() != web()->tls.has_value()) {
      c.reset();
      why = "TLS cannot be turned on or off by a reload: restart kavgate";
    }
    if (c) {
      auto fresh = std::make_shared<const WebConfig>(std::move(*c));
      auto users = std::make_shared<const BasicAuth>(fresh->users);
      std::lock_guard<std::mutex> lock(web_mutex_);
      web_ = std::move(fresh);
      users_ = std::move(users);
      log_.log(LogLevel::info, "web configuration read", {{"file", options_.web_config_file}});
    } else {
      failures.push_back(options_.web_config_file + ": " + why +
                         "; keeping the previous web configuration");
    }
  }
  for (const std::string& f : failures) log_.log(LogLevel::error, "reload failed", {{"err", f}});
  error->clear();
  for (const std::string& f : failures) *error += (error->empty() ? "" : "; ") + f;
  return failures.empty();
}

std::shared_ptr<const TargetList> Gateway::targets() {
  if (!targets_) return std::make_shared<const TargetList>();
  return targets_->current();
}

std::optional<Gateway::Allowed> Gateway::allow(const std::shared_ptr<const TargetList>& list,
                                               const std::string& what, int* status,
                                               std::string* reason) {
  if (what.empty()) {
    *status = kBadRequest;
    *reason = "missing parameter target (target=HOST:PORT)";
    return std::nullopt;
  }
  if (const TargetEntry* e = find_target(*list, what)) return Allowed{e->key, e->address};
  std::optional<std::string> key = canonical_target(what);
  if (!key) {
    *status = kBadRequest;
    *reason = "target " + what + " is not HOST or HOST:PORT";
    return std::nullopt;
  }
  if (options_.any_target) return Allowed{*key, what};
  *status = kForbidden;
  *reason = "target " + what + " is not in the targets file (see --targets and --any-target)";
  return std::nullopt;
}

const Gateway::Route Gateway::kRoutes[] = {
    {"GET", "/probe", RunOn::later, nullptr, &Gateway::probe},
    {"GET", "/metrics", RunOn::loop, &Gateway::own_metrics, nullptr},
    {"GET", "/-/healthy", RunOn::loop, &Gateway::healthy, nullptr},
    {"GET", "/-/ready", RunOn::loop, &Gateway::ready, nullptr},
    {"POST", "/-/reload", RunOn::blocking, &Gateway::reload_route, nullptr},
    {"GET", "/-/reload", RunOn::loop, &Gateway::reload_get, nullptr},
    {"GET", "/api/v1/targets", RunOn::loop, &Gateway::api_targets, nullptr},
    {"GET", "/api/v1/targets/*", RunOn::blocking, &Gateway::api_target_tree, nullptr},
    {"GET", "/api/v1/targets/*/events", RunOn::blocking, &Gateway::api_target_events, nullptr},
    {"GET", "/api/v1/targets/*/history", RunOn::blocking, &Gateway::api_history, nullptr},
    {"GET", "/api/v1/fleet/rates", RunOn::blocking, &Gateway::api_fleet_rates, nullptr},
    {"GET", kCodesModulePath, RunOn::loop, &Gateway::codes, nullptr},
    {"GET", "/**", RunOn::later, nullptr, &Gateway::static_route},
};

namespace {

// Whether path fits pattern; what its "*" pieces took in *matches.
bool match_route(std::string_view pattern, std::string_view path,
                 std::vector<std::string>* matches) {
  std::vector<std::string> got;
  while (!pattern.empty()) {
    if (pattern == "/**") {
      *matches = std::move(got);
      return !path.empty() && path[0] == '/';
    }
    if (pattern.substr(0, 2) == "/*") {
      if (path.size() < 2 || path[0] != '/') return false;
      size_t end = path.find('/', 1);
      got.emplace_back(path.substr(1, end == std::string_view::npos ? end : end - 1));
      if (got.back().empty()) return false;
      pattern.remove_prefix(2);
      path.remove_prefix(end == std::string_view::npos ? path.size() : end);
      continue;
    }
    size_t star = pattern.find("/*");
    std::string_view literal = pattern.substr(0, star);
    if (path.substr(0, literal.size()) != literal) return false;
    pattern.remove_prefix(literal.size());
    path.remove_prefix(literal.size());
  }
  if (!path.empty()) return false;
  *matches = std::move(got);
  return true;
}

// Answers reflect what a request named (a target): no browser may read them as anything
// but their declared type.
void no_sniffing(HttpResponse& res) { res.set_header("X-Content-Type-Options", "nosniff"); }

}  // namespace

void Gateway::dispatch(HttpRequest& req, Reply reply) {
  // With users configured, every path asks for one; a password not yet found right costs a
  // bcrypt check, off the loop.
  std::shared_ptr<const BasicAuth> auth = users();
  if (auth->empty()) return route(req, std::move(reply));
  auto refuse = [](Reply& r) {
    HttpResponse s;
    s.status = kUnauthorized;
    s.set_header("WWW-Authenticate", "Basic realm=\"kavgate\"");
    s.set_content("Unauthorized\n", kPlain);
    no_sniffing(s);
    r->send(std::move(s));
  };
  std::string authorization = req.header("Authorization");
  std::optional<bool> known = auth->known(authorization);
  if (known) {
    if (!*known) return refuse(reply);
    return route(req, std::move(reply));
  }
  passwords_.push([this, auth, authorization, req = std::move(req), reply, refuse]() mutable {
    if (!auth->allows(authorization)) return refuse(reply);
    http_->post([this, req = std::move(req), reply]() mutable { route(req, std::move(reply)); });
  });
}

void Gateway::route(HttpRequest& req, Reply reply) {
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string allowed;
  for (const Route& r : kRoutes) {
    std::vector<std::string> matches;
    if (!match_route(r.pattern, req.path, &matches)) continue;
    if (method != r.method) {
      if (allowed.find(r.method) == std::string::npos)
        allowed += std::string(allowed.empty() ? "" : ", ") + r.method;
      continue;
    }
    req.matches = std::move(matches);
    auto answer = [this, &r](const HttpRequest& q, const Reply& to) {
      HttpResponse res;
      try {
        (this->*r.answer)(q, res);
      } catch (const std::exception& e) {
        std::string what = std::string("internal error: ") + e.what();
        log_.log(LogLevel::error, "request failed", {{"err", what}});
        res = HttpResponse{};
        error_text(res, kInternalError, what);
      }
      no_sniffing(res);
      to->send(std::move(res));
    };
    switch (r.where) {
      case RunOn::loop: return answer(req, reply);
      case RunOn::later: return (this->*r.later)(req, std::move(reply));
      case RunOn::blocking:
        blocking_.push([answer, req = std::move(req), reply] { answer(req, reply); });
        return;
    }
  }
  HttpResponse res;
  if (allowed.empty()) {
    error_text(res, kNotFound, "not found");
  } else {
    res.set_header("Allow", allowed);
    error_text(res, kMethodNotAllowed, "this endpoint takes " + allowed);
  }
  no_sniffing(res);
  reply->send(std::move(res));
}

void Gateway::healthy(const HttpRequest&, HttpResponse& res) {
  res.set_content("kavgate is healthy.\n", kPlain);
}

// Ready once the targets file is read, which happens before any listener opens.
void Gateway::ready(const HttpRequest&, HttpResponse& res) {
  if (targets_ && targets_->last_load_time() == 0) {
    error_text(res, kUnavailable, "kavgate is not ready.");
    return;
  }
  res.set_content("kavgate is ready.\n", kPlain);
}

void Gateway::reload_route(const HttpRequest&, HttpResponse& res) {
  std::string error;
  if (reload(&error)) {
    res.set_content("kavgate reloaded its configuration.\n", kPlain);
  } else {
    error_text(res, kInternalError, "failed to reload: " + error);
  }
}

void Gateway::reload_get(const HttpRequest&, HttpResponse& res) {
  res.set_header("Allow", "POST");
  error_text(res, kMethodNotAllowed, "this endpoint takes POST");
}

void Gateway::codes(const HttpRequest&, HttpResponse& res) {
  res.set_content(codes_module(), content_type_for(kCodesModulePath));
}

void Gateway::probe(const HttpRequest& req, Reply reply) {
  // The scraper's time runs from the request's arrival, not from when it was read.
  Clock::time_point start = req.arrived == Clock::time_point{} ? Clock::now() : req.arrived;
  auto answer_now = [&reply](HttpResponse& res) {
    no_sniffing(res);
    reply->send(std::move(res));
  };
  HttpResponse res;
  std::string what = req.param("target");
  int status = 0;
  std::string reason;
  std::optional<Allowed> a = allow(targets(), what, &status, &reason);
  if (!a) {
    metrics_.record(status == kForbidden ? ProbeResult::denied : ProbeResult::invalid, 0);
    error_text(res, status, reason);
    return answer_now(res);
  }
  double limit = probe_timeout(options_.timeout_seconds,
                               req.header("X-Prometheus-Scrape-Timeout-Seconds"));
  Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));

  if (!slots_.take()) {
    log_.log(LogLevel::warn, "probe refused",
             {{"target", a->address}, {"max_in_flight", std::to_string(options_.max_in_flight)}});
    error_text(res, kUnavailable,
               "kavgate is busy: " + std::to_string(options_.max_in_flight) +
                   " probes in flight (--probe.max-in-flight)");
    return answer_now(res);
  }
  states_.forget_idle(start);
  auto job = std::make_shared<ProbeJob>();
  job->target = *a;
  job->start = start;
  job->deadline = deadline;
  job->state = states_.get(a->key);
  job->reply = std::move(reply);
  // A scraper that closes its connection has given up on the answer: its probe ends, or
  // stops waiting for its turn.
  job->reply->on_hangup([job] {
    job->cancel();
    job->state->turn.withdraw(job->ticket);
  });
  // Probes of one target run one after another, so each sees the counters the last one left.
  job->ticket = job->state->turn.ask([this, job](bool granted) {
    if (granted) return probe_scan(job);
    probe_done(job, {ProbeResult::timeout, "",
                     "another probe of " + job->target.address + " is still running",
                     std::nullopt, ProbeFailure::timeout});
  });
  if (!job->scanning)
    http_->at(deadline, [weak = std::weak_ptr<ProbeJob>(job)] {
      if (std::shared_ptr<ProbeJob> j = weak.lock()) j->state->turn.withdraw(j->ticket);
    });
}

void Gateway::probe_scan(const std::shared_ptr<ProbeJob>& job) {
  job->scanning = true;
  job->state->counters.forget_older(job->start - TargetStates::kIdleRetention);
  job->running = std::make_unique<ScanRunning>(*job->state);
  auto done = [this, job](ProbeOutcome out) { probe_done(job, std::move(out)); };
  if (!stopping_) {
    std::shared_ptr<kavclient::ScanHandle> handle = probe_agent_async(
        engine_, job->target.address, job->state->counters, job->deadline, done);
    job->scanning_with([handle] { handle->cancel(); });
    return;
  }
  done({ProbeResult::timeout, "", "kavgate is stopping", std::nullopt, ProbeFailure::timeout});
}

void Gateway::ProbeJob::cancel() {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    stop = stop_;
  }
  if (stop) stop();
}

void Gateway::ProbeJob::scanning_with(std::function<void()> stop) {
  bool now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = stop;
    now = cancelled_;
  }
  if (now) stop();
}

bool Gateway::ProbeJob::cancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void Gateway::probe_done(const std::shared_ptr<ProbeJob>& job, ProbeOutcome out) {
  if (job->running) {
    job->running.reset();
    job->state->turn.give_back();
  }
  if (out.result == ProbeResult::timeout && job->cancelled()) {
    slots_.cancelled();
    out.reason = "the scraper closed the connection: " + out.reason;
  }
  const std::string& address = job->target.address;
  double took = seconds_since(job->start);
  metrics_.record(out.result, took);
  job->state->set_last({out.result, std::time(nullptr), took, out.reason});
  if (out.scan) job->state->set_scan(std::move(*out.scan));
  if (out.failure != ProbeFailure::none)
    log_.log(LogLevel::info, "probe failed",
             {{"target", address}, {"reason", failure_name(out.failure)}, {"err", out.reason}});
  if (log_.enabled(LogLevel::debug))
    log_.log(LogLevel::debug, "probe",
             {{"target", address},
              {"result", result_name(out.result)},
              {"duration_seconds", format_value(took)}});
  slots_.give_back();
  // 200 whenever kavgate works: kavon_up says whether the agent was reached, so
  // Prometheus' own up stays kavgate's.
  HttpResponse res;
  res.set_content(probe_answer(out, took), std::string(kTextFormatContentType));
  no_sniffing(res);
  job->reply->send(std::move(res));
}

void Gateway::own_metrics(const HttpRequest&, HttpResponse& res) {
  Exposition e;
  metrics_.write(e);
  slots_.write(e);
  e.family("kavgate_probe_timeout_seconds", MetricType::gauge,
           "The longest a probe may take (--timeout); a scraper's smaller limit wins.")
      .add({}, options_.timeout_seconds);
  e.family("kavgate_connections_open", MetricType::gauge,
           "Connections open now, kept-alive idle ones and this one included.")
      .add({}, uint64_t(clients_.open()));
  e.family("kavgate_connections_accepted_total", MetricType::counter,
           "Connections accepted, refused ones included; each serves requests until it closes.")
      .add({}, clients_.accepted());
  if (targets_) {
    std::shared_ptr<const TargetList> list = targets_->current();
    e.family("kavgate_targets", MetricType::gauge, "Targets listed in the targets file.")
        .add({}, uint64_t(list->size()));
    e.family("kavgate_targets_file_last_reload_successful", MetricType::gauge,
             "Whether the last read of the targets file succeeded.")
        .add({}, targets_->last_load_ok() ? 1.0 : 0.0);
    e.family("kavgate_targets_file_last_reload_success_timestamp_seconds", MetricType::gauge,
             "When the targets file was last read successfully, in seconds since the epoch.")
        .add({}, double(targets_->last_load_time()));
  }
  if (std::optional<ProcessStats> p = read_process_stats()) {
    e.family("process_cpu_seconds_total", MetricType::counter,
             "Total user and system CPU time spent in seconds.")
        .add({}, p->cpu_seconds);
    e.family("process_resident_memory_bytes", MetricType::gauge, "Resident memory size in bytes.")
        .add({}, p->resident_bytes);
    e.family("process_virtual_memory_bytes", MetricType::gauge, "Virtual memory size in bytes.")
        .add({}, p->virtual_bytes);
    e.family("process_start_time_seconds", MetricType::gauge,
             "Start time of the process since unix epoch in seconds.")
        .add({}, p->start_time_seconds);
    e.family("process_open_fds", MetricType::gauge, "Number of open file descriptors.")
        .add({}, p->open_fds);
    e.family("process_max_fds", MetricType::gauge, "Maximum number of open file descriptors.")
        .add({}, p->max_fds);
  }
  res.set_content(e.text(), std::string(kTextFormatContentType));
}

void Gateway::refresh(const TargetEntry& t, const std::shared_ptr<TargetState>& state,
                      Clock::time_point now) {
  if (state->scans_running > 0) return;
  std::optional<ScanSummary> last = state->scan();
  if (last && now - last->begun < kRefreshAge) return;
  if (state->refresh_queued.exchange(true)) return;
  refreshes_.push([this, address = t.address, state] {
    {
      ScanRunning running(*state);
      Clock::time_point deadline =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options_.timeout_seconds));
      if (std::optional<ScanSummary> s = refresh_scan(address, deadline))
        state->set_scan(std::move(*s));
    }
    state->refresh_queued = false;
  });
}

void Gateway::api_targets(const HttpRequest& req, HttpResponse& res) {
  bool refreshing = req.has_param("refresh") && req.param("refresh") != "0";
  Clock::time_point now = Clock::now();
  json list = json::array();
  // Held for the whole loop: a reload of the file in the meantime frees the list it replaces.
  std::shared_ptr<const TargetList> targets_now = targets();
  for (const TargetEntry& t : *targets_now) {
    json entry = {{"name", valid_utf8(t.name)}, {"address", valid_utf8(t.address)}};
    json labels = json::object();
    for (const auto& [k, v] : t.labels) labels[valid_utf8(k)] = valid_utf8(v);
    entry["labels"] = labels;
    json last = nullptr;
    if (std::optional<LastProbe> p = states_.last(t.key)) {
      last = {{"result", result_name(p->result)},
              {"time", iso_time(p->when)},
              {"duration_seconds", p->seconds}};
      if (!p->reason.empty()) last["reason"] = valid_utf8(p->reason);
    }
    entry["last_probe"] = last;
    std::shared_ptr<TargetState> state = refreshing ? states_.get(t.key) : states_.find(t.key);
    if (state && refreshing) refresh(t, state, now);
    std::optional<ScanSummary> scan = state ? state->scan() : std::nullopt;
    entry["last_scan"] = scan ? to_json(*scan) : json(nullptr);
    entry["scanning"] = state && (state->scans_running > 0 || state->refresh_queued);
    list.push_back(entry);
  }
  json doc = {{"targets", list}, {"any_target", options_.any_target}};
  json ranges = json::array();
  for (const HistoryRange& r : kHistoryRanges) ranges.push_back(r.name);
  doc["history"] = prometheus_ ? json{{"ranges", ranges}} : json(nullptr);
  res.set_content(doc.dump(2) + "\n", kJson);
}

void Gateway::api_target(const HttpRequest& req, HttpResponse& res, bool events) {
  Clock::time_point start = Clock::now();
  std::string what = req.matches.empty() ? "" : req.matches[0];
  int status = 0;
  std::string reason;
  std::optional<Allowed> a = allow(targets(), what, &status, &reason);
  if (!a) {
    // A target the gateway may not reach is, to the API, one it does not know.
    error_json(res, kNotFound, "unknown target " + what);
    return;
  }
  uint64_t since = 0;
  if (events && req.has_param("since") && !parse_offset(req.param("since"), &since)) {
    error_json(
        res, kBadRequest,
        "since=" + req.param("since") + ": expected a byte offset (a decimal number)");
    return;
  }
  Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options_.timeout_seconds));
  ApiOutcome out;
  if (events) {
    out = api_events(a->address, since, deadline);
  } else {
    states_.forget_idle(start);
    std::shared_ptr<TargetState> state = states_.get(a->key);
    ScanRunning running(*state);
    out = api_tree(a->address, deadline);
    if (out.scan) state->set_scan(std::move(*out.scan));
  }
  res.status = out.status;
  res.set_content(out.json, kJson);
}

void Gateway::api_history(const HttpRequest& req, HttpResponse& res) {
  if (!prometheus_) {
    error_json(res, kNotFound, "no history: kavgate runs without --prometheus.url");
    return;
  }
  std::string what = req.matches.empty() ? "" : req.matches[0];
  std::shared_ptr<const TargetList> list = targets();
  // Only the targets file's own: --any-target opens probes, not Prometheus' other series.
  const TargetEntry* t = find_target(*list, what);
  if (!t) {
    error_json(res, kForbidden, "target " + what + " is not in the targets file");
    return;
  }
  const HistorySeries* series = find_history_series(req.param("series"));
  const HistoryRange* range = find_history_range(req.param("range"));
  if (!series || !range) {
    std::string names, ranges;
    for (const HistorySeries& x : kHistorySeries) names += std::string(names.empty() ? "" : ", ") + x.name;
    for (const HistoryRange& x : kHistoryRanges) ranges += std::string(ranges.empty() ? "" : ", ") + x.name;
    error_json(res, kBadRequest, "expected series= one of " + names + " and range= one of " + ranges);
    return;
  }
  std::string expr = history_expr(*series, *range, t->address);
  long long end = std::time(nullptr);
  PrometheusAnswer a = prometheus_->query_range(expr, *range, end);
  json data = a.ok ? json::parse(a.body, nullptr, false) : json();
  if (!a.ok || !data.is_object() || !data.contains("data") || !data["data"].contains("result")) {
    error_json(res, kUnavailable, a.ok ? "Prometheus: an answer without data" : a.error);
    return;
  }
  json doc = {{"target", valid_utf8(t->address)}, {"series", series->name},
              {"unit", series->unit},           {"range", range->name},
              {"start", end - range->seconds},  {"end", end},
              {"step_seconds", range->step_seconds},
              {"query", expr},                  {"result", data["data"]["result"]}};
  res.set_content(doc.dump() + "\n", kJson);
}

void Gateway::api_fleet_rates(const HttpRequest&, HttpResponse& res) {
  if (!prometheus_) {
    error_json(res, kNotFound, "no rates: kavgate runs without --prometheus.url");
    return;
  }
  std::shared_ptr<const TargetList> list = targets();
  json rates = json::object();
  for (const TargetEntry& t : *list)
    rates[valid_utf8(t.address)] = {{"bytes_per_second", nullptr}, {"errors_per_second", nullptr}};
  for (auto [key, expr] : {std::pair{"bytes_per_second", kFleetBytesExpr},
                           std::pair{"errors_per_second", kFleetErrorsExpr}}) {
    PrometheusAnswer a = prometheus_->query(expr);
    json data = a.ok ? json::parse(a.body, nullptr, false) : json();
    if (!a.ok || !data.is_object() || !data.contains("data") ||
        !data["data"].value("result", json()).is_array()) {
      error_json(res, kUnavailable, a.ok ? "Prometheus: an answer without data" : a.error);
      return;
    }
    for (const json& r : data["data"]["result"]) {
      std::string instance = r.value("metric", json::object()).value(kInstanceLabel, "");
      if (!find_target(*list, instance) || !rates.contains(instance)) continue;
      const json& v = r.value("value", json::array());
      if (v.size() != 2 || !v[1].is_string()) continue;
      double x = std::strtod(v[1].get<std::string>().c_str(), nullptr);
      if (std::isfinite(x)) rates[instance][key] = x;
    }
  }
  res.set_content(json{{"window", kFleetRateWindow}, {"targets", rates}}.dump() + "\n", kJson);
}

void Gateway::static_route(const HttpRequest& req, Reply reply) {
  std::optional<std::string> file = root_ ? root_->resolve(req.path) : std::nullopt;
  struct stat st {};
  bool large = file && ::stat(file->c_str(), &st) == 0 && size_t(st.st_size) > kLoopFileBytes;
  auto answer = [this](const HttpRequest& q, const Reply& to) {
    HttpResponse res;
    static_file(q, res);
    no_sniffing(res);
    to->send(std::move(res));
  };
  if (!large) return answer(req, reply);
  blocking_.push([answer, req, reply] { answer(req, reply); });
}

void Gateway::static_file(const HttpRequest& req, HttpResponse& res) {
  if (!root_) {
    if (req.path == "/") {
      res.set_content(kBuiltinLanding, kHtml);
    } else {
      error_text(res, kNotFound, "not found");
    }
    return;
  }
  std::optional<std::string> file = root_->resolve(req.path);
  std::ifstream in;
  if (file) in.open(*file, std::ios::binary);
  if (!file || !in) {
    if (req.path == "/") {
      res.set_content(kBuiltinLanding, kHtml);
      return;
    }
    error_text(res, kNotFound, "not found");
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  res.set_content(body.str(), content_type_for(*file));
}

}  // namespace kavgate
