// kavgate's HTTP server (cpp-httplib): one listener for each listen address, plain or TLS,
// the users' check, the routes, the target checks and the probe's time limit in front of
// the probe and the JSON API, and the reload of the targets and web configuration files.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/connections.h"
#include "gateway/history.h"
#include "gateway/logger.h"
#include "gateway/options.h"
#include "gateway/probe.h"
#include "gateway/state.h"
#include "gateway/targets.h"
#include "gateway/webconfig.h"
#include "gateway/webroot.h"
#include "gateway/workqueue.h"

namespace kavgate {

// How long a connection may take, from its accept, to send its whole request (a TLS client
// its handshake too), and each read or write of the answer: a client that stalls or
// trickles costs its thread no longer. Connections are not kept alive.
inline constexpr std::chrono::seconds kReadTimeout{5};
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

  void routes(httplib::Server& http);
  std::shared_ptr<const WebConfig> web() const;
  std::shared_ptr<const BasicAuth> users() const;
  void probe(const httplib::Request& req, httplib::Response& res);
  void own_metrics(httplib::Response& res);
  void api_targets(const httplib::Request& req, httplib::Response& res);
  // Queues a scan of t for the targets list when it has none running or queued and its
  // last one is older than kRefreshAge.
  void refresh(const TargetEntry& t, const std::shared_ptr<TargetState>& state,
               Clock::time_point now);
  void api_target(const httplib::Request& req, httplib::Response& res, bool events);
  // The browser console's history (one series of one listed target over one range) and the
  // fleet's rates, from Prometheus; 404 without --prometheus.url.
  void api_history(const httplib::Request& req, httplib::Response& res);
  void api_fleet_rates(httplib::Response& res);
  void static_file(const httplib::Request& req, httplib::Response& res);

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
  // After the states its jobs record into: stopped (and its threads joined) first.
  WorkQueue refreshes_{kRefreshThreads};
  std::vector<std::unique_ptr<httplib::Server>> http_;  // one for each listen address
};

}  // namespace kavgate
