// Command-line parsing for kavgate: --name VALUE and --name=VALUE, every value checked.
#include "gateway/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "gateway/history.h"

namespace kavgate {

namespace {

constexpr int kMaxPort = 65535;
constexpr double kMaxTimeoutSeconds = 3600;

bool parse_port(const std::string& p, int* port) {
  if (p.empty() || p.size() > 5) return false;
  int v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > kMaxPort) return false;
  *port = v;
  return true;
}

bool parse_seconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v) || v <= 0 || v > kMaxTimeoutSeconds) return false;
  *out = v;
  return true;
}

bool parse_count(const std::string& text, unsigned* out) {
  if (text.empty() || text.size() > 6) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v < 1 || v > kMaxLimit) return false;
  *out = v;
  return true;
}

}  // namespace

std::string ListenAddress::text() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

bool parse_listen(const std::string& text, std::string* host, int* port) {
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
    if (h.find(':') == std::string::npos) return false;
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
    if (h.find(':') != std::string::npos) return false;  // IPv6 needs its brackets
    if (h.empty()) h = "0.0.0.0";
  }
  if (!parse_port(p, port)) return false;
  *host = h;
  return true;
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
  Options o;
  bool listen_given = false;
  for (size_t i = 0; i < args.size(); i++) {
    std::string name = args[i], value;
    bool inline_value = false;
    if (name.rfind("--", 0) == 0) {
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inline_value = true;
      }
    }
    auto take = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto flag = [&]() -> bool {
      if (inline_value) *error = "option " + name + " takes no value";
      return !inline_value;
    };
    if (name == "--help" || name == "-h") {
      if (!flag()) return std::nullopt;
      o.help = true;
    } else if (name == "--version") {
      if (!flag()) return std::nullopt;
      o.version = true;
    } else if (name == "--any-target") {
      if (!flag()) return std::nullopt;
      o.any_target = true;
    } else if (name == "--web.listen-address" || name == "--listen") {
      if (!take()) return std::nullopt;
      ListenAddress a;
      if (!parse_listen(value, &a.host, &a.port)) {
        *error = name + " " + value + ": expected ADDR:PORT, [ADDR]:PORT or :PORT";
        return std::nullopt;
      }
      if (!listen_given) o.listen.clear();
      listen_given = true;
      o.listen.push_back(a);
      if (name == "--listen")
        o.warnings.push_back(
            "--listen is deprecated and will be removed: use --web.listen-address");
    } else if (name == "--web.config.file") {
      if (!take()) return std::nullopt;
      if (value.empty()) {
        *error = "--web.config.file needs a file name";
        return std::nullopt;
      }
      o.web_config_file = value;
    } else if (name == "--log.level") {
      if (!take()) return std::nullopt;
      if (!parse_log_level(value, &o.log_level)) {
        *error = "--log.level " + value + ": expected debug, info, warn or error";
        return std::nullopt;
      }
    } else if (name == "--log.format") {
      if (!take()) return std::nullopt;
      if (!parse_log_format(value, &o.log_format)) {
        *error = "--log.format " + value + ": expected logfmt or json";
        return std::nullopt;
      }
    } else if (name == "--targets") {
      if (!take()) return std::nullopt;
      if (value.empty()) {
        *error = "--targets needs a file name";
        return std::nullopt;
      }
      o.targets_file = value;
    } else if (name == "--timeout" || name == "--web.idle-timeout") {
      if (!take()) return std::nullopt;
      if (!parse_seconds(value, name == "--timeout" ? &o.timeout_seconds
                                                    : &o.idle_timeout_seconds)) {
        *error = name + " " + value + ": expected seconds above 0, at most 3600";
        return std::nullopt;
      }
    } else if (name == "--probe.max-in-flight" || name == "--web.max-connections-per-client") {
      if (!take()) return std::nullopt;
      unsigned* field = name == "--probe.max-in-flight" ? &o.max_in_flight
                                                        : &o.max_connections_per_client;
      if (!parse_count(value, field)) {
        *error = name + " " + value + ": expected a whole number from 1 to " +
                 std::to_string(kMaxLimit);
        return std::nullopt;
      }
    } else if (name == "--web-root") {
      if (!take()) return std::nullopt;
      if (value.empty()) {
        *error = "--web-root needs a directory";
        return std::nullopt;
      }
      o.web_root = value;
    } else if (name == "--prometheus.url") {
      if (!take()) return std::nullopt;
      std::string why;
      if (!parse_prometheus_url(value, &why)) {
        *error = "--prometheus.url " + value + ": " + why;
        return std::nullopt;
      }
      o.prometheus_url = value;
    } else {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
  }
  return o;
}

const char* usage_text() {
  return "usage: kavgate [--web.listen-address ADDR:PORT]... [--web.config.file FILE]\n"
         "               [--targets FILE] [--any-target] [--timeout SECONDS] [--web-root DIR]\n"
         "               [--log.level LEVEL] [--log.format FORMAT] [--prometheus.url URL]\n"
         "               [--probe.max-in-flight N] [--web.max-connections-per-client N]\n"
         "               [--web.idle-timeout SECONDS]\n"
         "       kavgate --help | --version\n"
         "\n"
         "The HTTP gateway to kavond agents: Prometheus metrics and a JSON API.\n"
         "\n"
         "  --web.listen-address ADDR:PORT\n"
         "                      address to serve on (default 127.0.0.1:9678), may be\n"
         "                      given several times; [ADDR]:PORT for IPv6, :PORT for\n"
         "                      every address; --listen is its old name\n"
         "  --web.config.file FILE\n"
         "                      TLS and basic authentication, the exporter-toolkit\n"
         "                      web configuration (YAML); read again on reload\n"
         "  --targets FILE      the agents that may be probed, a Prometheus file_sd\n"
         "                      JSON file; read again when it changes\n"
         "  --any-target        also probe agents that the file does not list\n"
         "  --timeout SECONDS   longest probe (default 10); a smaller\n"
         "                      X-Prometheus-Scrape-Timeout-Seconds, less 0.5 s, wins;\n"
         "                      counted from the request's arrival\n"
         "  --probe.max-in-flight N\n"
         "                      probes at once (default 1024); more are refused with 503\n"
         "  --web.max-connections-per-client N\n"
         "                      open connections from one client address (default 2048)\n"
         "  --web.idle-timeout SECONDS\n"
         "                      how long a kept-alive connection may wait for its next\n"
         "                      request (default 300)\n"
         "  --web-root DIR      the web pages served under / (default: share/kavgate/www)\n"
         "  --log.level LEVEL   debug, info (default), warn or error\n"
         "  --log.format FORMAT logfmt (default) or json\n"
         "  --prometheus.url URL  a Prometheus server that scrapes these targets\n"
         "                      (http://HOST:PORT[/PREFIX]): history charts and fleet\n"
         "                      rates in the browser console\n"
         "  --help, --version   this text, the version\n"
         "\n"
         "Endpoints: /probe?target=HOST:PORT  /metrics  /api/v1/targets\n"
         "           /api/v1/targets/NAME_OR_ADDRESS[/events?since=OFFSET]\n"
         "           /api/v1/targets/NAME_OR_ADDRESS/history?series=S&range=R\n"
         "           /api/v1/fleet/rates  /-/healthy  /-/ready  POST /-/reload  /\n";
}

}  // namespace kavgate
