// kavgate's command line: what it listens on, which targets it may probe, how long a probe
// may take and where its web pages are.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavgate {

inline constexpr const char* kDefaultListen = "127.0.0.1:9678";
inline constexpr double kDefaultTimeoutSeconds = 10;

struct Options {
  std::string listen_host = "127.0.0.1";
  int listen_port = 9678;
  std::string targets_file;  // empty: none
  bool any_target = false;
  double timeout_seconds = kDefaultTimeoutSeconds;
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
