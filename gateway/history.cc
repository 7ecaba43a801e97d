// Queries of Prometheus' HTTP API for the browser console's history charts and fleet rates.
#include "gateway/history.h"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace kavgate {

namespace {

constexpr int kHttpOk = 200;

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string seconds_text(int seconds) {
  return std::to_string(seconds) + "s";
}

// Prometheus' own error text when its answer carries one.
std::string api_error(const std::string& body, int status) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object() && doc.contains("error") && doc["error"].is_string())
    return "Prometheus: " + doc["error"].get<std::string>();
  return "Prometheus answered HTTP " + std::to_string(status);
}

}  // namespace

const HistoryRange* find_history_range(std::string_view name) {
  for (const HistoryRange& r : kHistoryRanges)
    if (name == r.name) return &r;
  return nullptr;
}

const HistorySeries* find_history_series(std::string_view name) {
  for (const HistorySeries& s : kHistorySeries)
    if (name == s.name) return &s;
  return nullptr;
}

std::string promql_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string history_expr(const HistorySeries& series, const HistoryRange& range,
                         std::string_view instance) {
  std::string selector = std::string(kInstanceLabel) + "=" + promql_string(instance);
  std::string expr = replace_all(series.expr, "$SEL", selector);
  return replace_all(expr, "$W", seconds_text(range.rate_window_seconds));
}

std::optional<PrometheusUrl> parse_prometheus_url(std::string_view text, std::string* error) {
  constexpr std::string_view kHttp = "http://";
  if (text.substr(0, kHttp.size()) != kHttp) {
    *error = "expected http://HOST[:PORT][/PREFIX]";
    return std::nullopt;
  }
  std::string_view rest = text.substr(kHttp.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.empty() || authority.find_first_of("@?# ") != std::string_view::npos ||
      path.find_first_of("?# ") != std::string_view::npos) {
    *error = "expected http://HOST[:PORT][/PREFIX]";
    return std::nullopt;
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return PrometheusUrl{std::string(kHttp) + std::string(authority), std::string(path)};
}

PrometheusAnswer PrometheusClient::get(const std::string& path,
                                       const httplib::Params& params) const {
  httplib::Client client(url_.scheme_host_port);
  auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(timeout_seconds_));
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Result r = client.Post((url_.path_prefix + path).c_str(), params);
  if (!r) return {false, "", "Prometheus cannot be reached: " + httplib::to_string(r.error())};
  if (r->status != kHttpOk) return {false, "", api_error(r->body, r->status)};
  return {true, r->body, ""};
}

PrometheusAnswer PrometheusClient::query_range(const std::string& expr,
                                               const HistoryRange& range, long long end) const {
  return get("/api/v1/query_range", {{"query", expr},
                                     {"start", std::to_string(end - range.seconds)},
                                     {"end", std::to_string(end)},
                                     {"step", std::to_string(range.step_seconds)}});
}

PrometheusAnswer PrometheusClient::query(const std::string& expr) const {
  return get("/api/v1/query", {{"query", expr}});
}

}  // namespace kavgate
