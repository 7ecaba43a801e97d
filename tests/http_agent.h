// A kavond serving a temporary web root, for the web file server's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/agent_support.h"
#include "tests/support/e2e.h"

namespace http_test {

inline constexpr std::string_view kOk = "HTTP/1.0 200 OK\n\n";
inline constexpr std::string_view kNotFound = "HTTP/1.0 404 NOT FOUND\n\n";
inline constexpr std::string_view kNotAllowed = "HTTP/1.0 500 NOT ALLOWED\n\n";
inline constexpr std::string_view kNotFoundPage =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff text=000000>\n<center>\n"
    "<br><br>\n<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The requested URL was not found on this site.\n</center>\n</body>\n</html>\n";
inline constexpr std::string_view kNotAllowedPage =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff text=000000>\n<center>\n"
    "<br><br>\n<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The request is not allowed on this system.\n</center>\n</body>\n</html>\n";

inline std::string not_found() {
  return std::string(kNotFound) + std::string(kNotFoundPage);
}
inline std::string ok(std::string_view body) {
  return std::string(kOk) + std::string(body);
}

// The shared kavond fixture with a short receive window, the given switches and no
// driver (a device path in dir where nothing listens), in the test's own directory.
class Agent : public agent::Kavond {
 public:
  Agent(const e2e::TempDir& dir, const std::vector<std::string>& switches)
      : Kavond(options(dir, switches)) {}
  std::string get(std::string_view request) { return req(request); }
  std::string stats() { return req("STATS GET "); }

 private:
  static agent::KavondOptions options(const e2e::TempDir& dir,
                                      const std::vector<std::string>& switches) {
    agent::KavondOptions o;
    o.args = {"-rxto", "2"};
    o.args.insert(o.args.end(), switches.begin(), switches.end());
    o.device = dir.file("no-driver.sock");
    o.in_dir = false;
    return o;
  }
};

}  // namespace http_test
