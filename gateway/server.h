// kavgate's HTTP server (cpp-httplib): the routes, the target checks and the probe's time
// limit in front of the probe and the JSON API.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gateway/history.h"
#include "gateway/options.h"
#include "gateway/state.h"
#include "gateway/targets.h"
#include "gateway/webroot.h"
#include "gateway/workqueue.h"

namespace kavgate {

// Worker threads: a probe holds one for as long as it runs, so this bounds the probes in
// flight; connections are not kept alive, so an idle scraper holds none.
inline constexpr size_t kWorkerThreads = 128;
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

class Gateway {
 public:
  Gateway(Options options, std::unique_ptr<TargetsFile> targets, std::optional<WebRoot> root);

  // Binds the listening socket; false with *error set when it cannot.
  bool bind(std::string* error);
  // Serves until stop().
  void run();
  void stop();
  // Reads the targets file now (SIGHUP), whether or not it looks changed.
  void reload_targets();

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

  void routes();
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
  std::unique_ptr<TargetsFile> targets_;
  std::optional<WebRoot> root_;
  std::optional<PrometheusClient> prometheus_;
  TargetStates states_;
  GatewayMetrics metrics_;
  // After the states its jobs record into: stopped (and its threads joined) first.
  WorkQueue refreshes_{kRefreshThreads};
  httplib::Server http_;
};

}  // namespace kavgate
