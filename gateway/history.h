// Past values of the fleet's series, read from a Prometheus server (--prometheus.url) for the
// browser console. kavgate writes every query itself from the fixed rows below, with the
// target's address as the only value put in, so the page can ask for no other series, no other
// target and no other range: the browser never sends PromQL.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace kavgate {

// A chart's time span: how far back, the step between points, and the window rates are
// averaged over (never shorter than the step, so no stretch between points goes unseen).
struct HistoryRange {
  const char* name;
  int seconds;
  int step_seconds;
  int rate_window_seconds;
};

// clang-format off
inline constexpr HistoryRange kHistoryRanges[] = {
  {"1h",   3600,   15,   60},
  {"6h",   21600,  60,   120},
  {"24h",  86400,  300,  600},
  {"7d",   604800, 1800, 3600},
};
// clang-format on

// One chartable series of a target: a PromQL expression over kavgate's metric names, with
// $SEL where the target's label selector goes and $W where the rate window goes; one result
// per port (labels fc_host and port_name).
struct HistorySeries {
  const char* name;
  const char* expr;
  const char* unit;  // bytes_per_second, per_second, state, count
};

// clang-format off
inline constexpr HistorySeries kHistorySeries[] = {
  {"tx_bytes",    "rate(kavon_fibrechannel_tx_bytes_total{$SEL}[$W])",              "bytes_per_second"},
  {"rx_bytes",    "rate(kavon_fibrechannel_rx_bytes_total{$SEL}[$W])",              "bytes_per_second"},
  {"tx_errors",   "rate(kavon_fibrechannel_tx_errors_total{$SEL}[$W])",             "per_second"},
  {"rx_errors",   "rate(kavon_fibrechannel_rx_errors_total{$SEL}[$W])",             "per_second"},
  {"link_up",     "kavon_fibrechannel_link_up{$SEL}",                               "state"},
  {"transitions", "increase(kavon_fibrechannel_link_transitions_total{$SEL}[$W])",  "count"},
};
// clang-format on

// The fleet view's columns: one value per target (label instance) over the last
// kFleetRateWindow, for every target at once.
inline constexpr const char* kFleetRateWindow = "5m";
inline constexpr const char* kFleetBytesExpr =
    "sum by (instance) (rate(kavon_fibrechannel_tx_bytes_total[5m]) + "
    "rate(kavon_fibrechannel_rx_bytes_total[5m]))";
inline constexpr const char* kFleetErrorsExpr =
    "sum by (instance) (rate(kavon_fibrechannel_tx_errors_total[5m]) + "
    "rate(kavon_fibrechannel_rx_errors_total[5m]))";

// The label that holds a target's address in Prometheus (the shipped scrape configuration
// copies ?target= into it, as blackbox_exporter's does).
inline constexpr const char* kInstanceLabel = "instance";

const HistoryRange* find_history_range(std::string_view name);
const HistorySeries* find_history_series(std::string_view name);

// A PromQL string literal holding text exactly.
std::string promql_string(std::string_view text);

// The query of a series for one target over a range.
std::string history_expr(const HistorySeries& series, const HistoryRange& range,
                         std::string_view instance);

// Where the Prometheus server is: parsed from http://HOST[:PORT][/PREFIX].
struct PrometheusUrl {
  std::string scheme_host_port;  // for the HTTP client
  std::string path_prefix;       // "" or "/prefix", without a trailing slash
};
std::optional<PrometheusUrl> parse_prometheus_url(std::string_view text, std::string* error);

// The answer of Prometheus' HTTP API: its JSON body when it answered 200 with status
// "success", else why not (one line).
struct PrometheusAnswer {
  bool ok = false;
  std::string body;
  std::string error;
};

class PrometheusClient {
 public:
  PrometheusClient(PrometheusUrl url, double timeout_seconds)
      : url_(std::move(url)), timeout_seconds_(timeout_seconds) {}

  // /api/v1/query_range from end - range.seconds to end (seconds since the epoch) at
  // range.step_seconds.
  PrometheusAnswer query_range(const std::string& expr, const HistoryRange& range,
                               long long end) const;
  // /api/v1/query at now.
  PrometheusAnswer query(const std::string& expr) const;

 private:
  PrometheusAnswer get(const std::string& path, const httplib::Params& params) const;

  PrometheusUrl url_;
  double timeout_seconds_;
};

}  // namespace kavgate
