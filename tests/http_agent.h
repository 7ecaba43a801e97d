// A kavond serving a temporary web root, for the web file server's tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Started with -port on a free port, a short receive window, an absent driver
// device, and the given switches.
class Agent {
 public:
  Agent(const e2e::TempDir& dir, const std::vector<std::string>& switches) {
    port_ = e2e::free_port();
    std::vector<std::string> argv = {e2e::bin("kavond"), "-port", std::to_string(port_), "-rxto",
                                     "2"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    e2e::ProcessOptions opts;
    opts.env["IFC_DEVICE"] = dir.file("no-driver.sock");
    proc_ = std::make_unique<e2e::Process>(argv, opts);
    up_ = e2e::wait_for_port(port_);
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  e2e::Process& proc() { return *proc_; }
  std::string get(std::string_view request) { return e2e::request(port_, request); }
  std::string stats() { return e2e::request(port_, "STATS GET "); }

 private:
  int port_ = 0;
  bool up_ = false;
  std::unique_ptr<e2e::Process> proc_;
};

}  // namespace http_test
