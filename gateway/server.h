// kavgate's HTTP side: the route table over the event loop's server (one listener for each
// listen address, plain or TLS), the users' check, the target checks and the probe's time
// limit in front of the probe and the JSON API, and the reload of the targets and web
// configuration files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/scan_async.h"
#include "gateway/history.h"
#include "gateway/httpmessage.h"
#include "gateway/httpserver.h"
#include "gateway/logger.h"
#include "gateway/options.h"
#include "gateway/probe.h"
#include "gateway/state.h"
#include "gateway/targets.h"
#include "gateway/webconfig.h"
#include "gateway/webroot.h"
#include "gateway/workqueue.h"

namespace kavgate {

// How long a connection may take, from its accept (a kept one from its request's first
// byte), to send its whole request (a TLS client its handshake too), and each step of the
// answer's write: a client that stalls or trickles costs its slot no longer.
inline constexpr std::chrono::seconds kReadTimeout{5};
// A kept-alive connection (waiting at most --web.idle-timeout for its next request) serves at
// most this many before it closes.
inline constexpr unsigned kMaxRequestsPerConnection = 1000;
// Threads for the requests that wait on something else (the JSON API's scans of an agent,
// the history read from Prometheus, a reload), so that the loop never waits; and for the
// first bcrypt check of a password.
inline constexpr unsigned kBlockingThreads = 8;
inline constexpr unsigned kPasswordThreads = 2;
inline constexpr size_t kLoopFileBytes = 256 << 10;
// Threads of the asynchronous scan engine: one for each CPU, at most this many. A probe's
// scan waits without a thread, but reading its replies and writing its metrics is CPU work
// (a few ms for an average agent), which one thread alone cannot do for a large fleet.
inline constexpr unsigned kMaxScanThreads = 8;
unsigned scan_threads();
// What a scraper's own time-out loses, for the answer to reach it in time.
inline constexpr double kScrapeTimeoutOffsetSeconds = 0.5;
// /api/v1/targets?refresh=1 scans again the targets whose last scan began this long ago or
// more (half the fleet view's 10 s period, so each of its refreshes finds its rows scanned
// since the one before), or that were never scanned; at most kRefreshThreads at once, in
// the background: the answer does not wait for them.
inline constexpr std::chrono::seconds kRefreshAge{5};
inline constexpr unsigned kRefreshThreads = 4;

// The probe's time limit: --timeout, or the scraper's X-Prometheus-Scrape-Timeout-Seconds
// less kScrapeTimeoutOffsetSeconds when that is smaller (half the scraper's time when the
// offset would leave nothing). An absent or unreadable header leaves --timeout.
double probe_timeout(double option_seconds, const std::string& header);

// A probe's answer: kavon_up, kavon_probe_duration_seconds and, when it failed,
// kavon_probe_failure_info{reason}, then the agent's metrics.
std::string probe_answer(const ProbeOutcome& out, double seconds);

class Gateway {
 public:
  // web: the web configuration read at start (plain HTTP without users when absent). A
  // configuration with TLS makes TLS listeners; a reload cannot turn TLS on or off.
  Gateway(Options options, std::unique_ptr<TargetsFile> targets, std::optional<WebRoot> root,
          Logger& log, std::optional<WebConfig> web = std::nullopt);

  // Binds every listening socket; false with *error set when one cannot be bound.
  bool bind(std::string* error);
  // Serves until stop().
  void run();
  void stop();
  // Reads the targets file (whether or not it looks changed) and the web configuration
  // file now (SIGHUP, POST /-/reload). A file that fails keeps what was in use; false with
  // *error saying which and why.
  bool reload(std::string* error);

 private:
  struct Allowed {
    std::string key;      // canonical address, for the per-target state
    std::string address;  // what the agent is reached at
  };
  // The target a request names: listed in the file, or any target with --any-target.
  // Otherwise nullopt with *status (400 or 403) and *reason set.
  std::optional<Allowed> allow(const std::shared_ptr<const TargetList>& list,
                               const std::string& what, int* status, std::string* reason);
  std::shared_ptr<const TargetList> targets();

  // Where a route's handler runs: on the loop (it never waits), on the blocking threads, or
  // on the loop answering later.
  enum class RunOn { loop, blocking, later };
  using Answer = void (Gateway::*)(const HttpRequest&, HttpResponse&);
  using AnswerLater = void (Gateway::*)(const HttpRequest&, Reply);
  struct Route {
    const char* method;   // GET also answers HEAD
    const char* pattern;  // "*" takes one path segment (into matches), a final "**" the rest
    RunOn where;
    Answer answer;       // loop and blocking
    AnswerLater later;   // later
  };
  static const Route kRoutes[];

  // Every request: the users' check, then its route.
  void dispatch(HttpRequest& req, Reply reply);
  void route(HttpRequest& req, Reply reply);
  std::shared_ptr<const WebConfig> web() const;
  std::shared_ptr<const BasicAuth> users() const;
  // One probe, from its request to its answer: it waits for its target's turn (holding no
  // thread), scans, and answers.
  struct ProbeJob {
    Allowed target;
    Clock::time_point start, deadline;
    std::shared_ptr<TargetState> state;
    Reply reply;
    uint64_t ticket = 0;              // its place in the turn's queue (on the loop)
    std::atomic<bool> scanning{false};  // it has had its turn
    std::unique_ptr<ScanRunning> running;

    // Its scraper has gone: the scan in flight (or the one about to start) ends.
    void cancel();
    // The scan now in flight ends through stop.
    void scanning_with(std::function<void()> stop);
    bool cancelled();

   private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::function<void()> stop_;
  };
  void probe(const HttpRequest& req, Reply reply);
  void probe_scan(const std::shared_ptr<ProbeJob>& job);
  void probe_done(const std::shared_ptr<ProbeJob>& job, ProbeOutcome out);
  void own_metrics(const HttpRequest& req, HttpResponse& res);
  void healthy(const HttpRequest& req, HttpResponse& res);
  void ready(const HttpRequest& req, HttpResponse& res);
  void reload_route(const HttpRequest& req, HttpResponse& res);
  void reload_get(const HttpRequest& req, HttpResponse& res);
  void codes(const HttpRequest& req, HttpResponse& res);
  void api_targets(const HttpRequest& req, HttpResponse& res);
  // Queues a scan of t for the targets list when it has none running or queued and its
  // last one is older than kRefreshAge.
  void refresh(const TargetEntry& t, const std::shared_ptr<TargetState>& state,
               Clock::time_point now);
  void api_target(const HttpRequest& req, HttpResponse& res, bool events);
  void api_target_tree(const HttpRequest& req, HttpResponse& res) { api_target(req, res, false); }
  void api_target_events(const HttpRequest& req, HttpResponse& res) { api_target(req, res, true); }
  // The browser console's history (one series of one listed target over one range) and the
  // fleet's rates, from Prometheus; 404 without --prometheus.url.
  void api_history(const HttpRequest& req, HttpResponse& res);
  void api_fleet_rates(const HttpRequest& req, HttpResponse& res);
  // A web root file: read on the loop up to kLoopFileBytes, a larger one on the blocking
  // threads.
  void static_route(const HttpRequest& req, Reply reply);
  void static_file(const HttpRequest& req, HttpResponse& res);

  Options options_;
  Logger& log_;
  std::unique_ptr<TargetsFile> targets_;
  mutable std::mutex web_mutex_;
  std::shared_ptr<const WebConfig> web_;
  std::shared_ptr<const BasicAuth> users_;
  std::mutex reload_mutex_;  // one reload at a time
  CurrentTls current_tls_;
  std::optional<WebRoot> root_;
  std::optional<PrometheusClient> prometheus_;
  TargetStates states_;
  GatewayMetrics metrics_;
  ProbeSlots slots_;
  ClientCounts clients_;
  std::unique_ptr<HttpServer> http_;
  // After the server and before the states: its destructor ends the scans in flight, whose
  // answers go to the server's connections and whose counters are the states'.
  kavclient::ScanEngine engine_{scan_threads()};
  std::atomic<bool> stopping_{false};
  WorkQueue blocking_{kBlockingThreads};
  WorkQueue passwords_{kPasswordThreads};
  WorkQueue refreshes_{kRefreshThreads};
};

}  // namespace kavgate
