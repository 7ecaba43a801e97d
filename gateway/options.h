// kavgate's command line: what it listens on, which targets it may probe, how long a probe
// may take, where its web pages are, its web configuration (TLS, users) and its log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gateway/logger.h"

namespace kavgate {

inline constexpr const char* kDefaultListen = "127.0.0.1:9678";
inline constexpr double kDefaultTimeoutSeconds = 10;
// Probes at once before new ones are refused with 503: each holds a thread and, for its
// scan, a few connections to its agent.
inline constexpr unsigned kDefaultMaxInFlight = 1024;
// Open connections from one client address: above the probes one Prometheus runs at once.
inline constexpr unsigned kDefaultMaxConnectionsPerClient = 2048;
inline constexpr unsigned kMaxLimit = 100000;
// How long a kept-alive connection waits for its next request: longer than Prometheus'
// usual scrape intervals, so each target's connection is reused from scrape to scrape.
inline constexpr double kDefaultIdleTimeoutSeconds = 300;

struct ListenAddress {
  std::string host;
  int port = 0;
  // host:port, with the host in brackets when it holds a ":".
  std::string text() const;
};

struct Options {
  // --web.listen-address, each given; the default when none is.
  std::vector<ListenAddress> listen{{"127.0.0.1", 9678}};
  std::string web_config_file;  // empty: plain HTTP, no users
  LogLevel log_level = LogLevel::info;
  LogFormat log_format = LogFormat::logfmt;
  std::vector<std::string> warnings;  // for the log once it is open (an old option's name)
  std::string targets_file;           // empty: none
  bool any_target = false;
  double timeout_seconds = kDefaultTimeoutSeconds;
  unsigned max_in_flight = kDefaultMaxInFlight;
  unsigned max_connections_per_client = kDefaultMaxConnectionsPerClient;
  double idle_timeout_seconds = kDefaultIdleTimeoutSeconds;
  std::string web_root;  // empty: the default place
  std::string prometheus_url;  // empty: no history in the browser console
  bool help = false;
  bool version = false;
};

// Splits ADDR:PORT, [V6ADDR]:PORT or :PORT (every address); false for anything else.
bool parse_listen(const std::string& text, std::string* host, int* port);

// Parses argv[1..]; nullopt with *error set (one line) on a usage error.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

const char* usage_text();

}  // namespace kavgate
