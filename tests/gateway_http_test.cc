// kavgate's HTTP server with real sockets: connections kept alive between requests and closed
// when idle, HTTP/1.0 and "Connection: close" honoured, pipelined and partial requests,
// requests over the limits, a slow request on a kept connection, and connections and probes
// that hold no thread of the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_support.h"
#include "tests/fc_support.h"
#include "tests/gateway_load.h"
#include "tests/gateway_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// One client connection that reads answer by answer (by their Content-Length).
class Client {
 public:
  explicit Client(int port) : fd_(e2e::connect_tcp(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  // The next answer (to a HEAD: without its body); status 0 when none came whole in time.
  gw::Reply answer(bool head = false, int timeout_ms = 30000) {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        gw::Reply r = parse(buf_.substr(0, end + 4));
        size_t length = head || !r.headers.count("content-length")
                            ? 0
                            : std::stoul(r.headers["content-length"]);
        if (buf_.size() >= end + 4 + length) {
          r.body = buf_.substr(end + 4, length);
          buf_.erase(0, end + 4 + length);
          return r;
        }
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                         .count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) != 1) return {};
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      buf_.append(chunk, size_t(n));
    }
  }
  // Whether kavgate closes the connection (with nothing more to read) within timeout_ms.
  bool closed_within(int timeout_ms) {
    return buf_.empty() && agent::closed_silently(fd_, timeout_ms);
  }

 private:
  static gw::Reply parse(const std::string& head) {
    std::string raw = head;
    gw::Reply r;
    if (raw.rfind("HTTP/1.1 ", 0) != 0) return r;
    r.status = std::stoi(raw.substr(9, 3));
    size_t at = raw.find("\r\n") + 2;
    while (at < raw.size()) {
      size_t nl = raw.find("\r\n", at);
      std::string line = raw.substr(at, nl - at);
      at = nl + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return r;
  }

  int fd_;
  std::string buf_;
};

// The threads of process pid now (-1 when /proc cannot say).
int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

const std::string kHealthy = "GET /-/healthy HTTP/1.1\r\nHost: k\r\n\r\n";

TEST(GatewayHttp, AKeptConnectionIsReusedThenClosedWhenIdle) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--web.idle-timeout", "2"}});
  ASSERT_TRUE(gate.up());
  Client c(gate.port());
  ASSERT_TRUE(c.ok());
  for (const char* path : {"/-/healthy", "/metrics", "/-/ready"}) {
    ASSERT_TRUE(c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: k\r\n\r\n"));
    gw::Reply r = c.answer();
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers["connection"], "keep-alive") << path;
    EXPECT_EQ(r.headers["keep-alive"], "timeout=2") << path;
  }
  // Three requests, one connection.
  EXPECT_EQ(gw::own(gate, "kavgate_connections_open"), "2");
  Clock::time_point idle_from = Clock::now();
  EXPECT_TRUE(c.closed_within(60000));
  EXPECT_GE(Clock::now() - idle_from, std::chrono::milliseconds(1500))
      << "closed before its idle time-out";
  EXPECT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_connections_open") == "1"; }));
}

// Whether the connection stays open after the answer, as the request asked.
TEST(GatewayHttp, ConnectionCloseAndHttp10AreHonoured) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  struct {
    const char* request;
    bool kept;
  } cases[] = {
      {"GET /-/healthy HTTP/1.0\r\n\r\n", false},
      {"GET /-/healthy HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET /-/healthy HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"HEAD /-/healthy HTTP/1.1\r\n\r\n", true},
  };
  for (const auto& k : cases) {
    Client c(gate.port());
    ASSERT_TRUE(c.send(k.request));
    gw::Reply r = c.answer(k.request[0] == 'H');
    EXPECT_EQ(r.status, 200) << k.request;
    EXPECT_EQ(r.headers["connection"], k.kept ? "keep-alive" : "close") << k.request;
    if (!k.kept) {
      EXPECT_TRUE(c.closed_within(30000)) << k.request;
      continue;
    }
    ASSERT_TRUE(c.send(kHealthy));
    gw::Reply again = c.answer();
    EXPECT_EQ(again.status, 200) << k.request;
    EXPECT_EQ(again.body, "kavgate is healthy.\n");
  }
  // HEAD: the length of the body, no body.
  Client h(gate.port());
  ASSERT_TRUE(h.send("HEAD /-/healthy HTTP/1.1\r\n\r\n" + kHealthy));
  gw::Reply head = h.answer(true);
  EXPECT_EQ(head.headers["content-length"], "20");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(h.answer().body.substr(0, 7), "kavgate") << "the HEAD answer carried a body";
}

TEST(GatewayHttp, PipelinedAndPartialRequests) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  // Three at once: answered in order, the last one's close honoured.
  std::string raw = e2e::request(gate.port(),
                                 "GET /-/healthy HTTP/1.1\r\n\r\nGET /-/ready HTTP/1.1\r\n\r\n"
                                 "GET /nosuch HTTP/1.1\r\nConnection: close\r\n\r\n");
  size_t healthy = raw.find("kavgate is healthy.\n"), ready = raw.find("kavgate is ready.\n"),
         missing = raw.find("HTTP/1.1 404 Not Found");
  ASSERT_NE(healthy, std::string::npos) << raw;
  ASSERT_NE(ready, std::string::npos) << raw;
  ASSERT_NE(missing, std::string::npos) << raw;
  EXPECT_LT(healthy, ready);
  EXPECT_LT(ready, missing);
  EXPECT_TRUE(raw.size() >= 14 && raw.substr(raw.size() - 14) == "\r\n\r\nnot found\n") << raw;
  // A client that shuts down its sending half after its requests still reads the answers.
  std::string half = e2e::request(gate.port(), "GET /-/healthy HTTP/1.1\r\n\r\nGET /-/ready HTTP/1.1\r\n\r\n",
                                  30000, true);
  EXPECT_NE(half.find("kavgate is healthy.\n"), std::string::npos) << half;

  // One request in pieces, the next one's first bytes with the end of it.
  Client c(gate.port());
  for (const char* piece : {"GET /-/hea", "lthy HTTP/1.1\r\nHo", "st: k\r\n", "\r\nGET /-/re",
                            "ady HTTP/1.1\r\n\r\n"}) {
    ASSERT_TRUE(c.send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(c.answer().body, "kavgate is healthy.\n");
  EXPECT_EQ(c.answer().body, "kavgate is ready.\n");
}

// Requests kavgate will not take: answered with their status and closed.
TEST(GatewayHttp, RequestsOverTheLimitsAreRefused) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /-/healthy HTTP/1.1\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n", 431},
      {"GET /-/healthy HTTP/1.1\r\nX-Endless: " + std::string(20000, 'a'), 431},
      {"POST /-/reload HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", 413},
      {"POST /-/reload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /-/healthy HTTP/2.0\r\n\r\n", 505},
      {"\x16\x03\x01 garbage\r\n\r\n", 400},
      {"DELETE /metrics HTTP/1.1\r\n\r\n", 405},
  };
  for (const auto& k : cases) {
    Client c(gate.port());
    ASSERT_TRUE(c.send(k.request));
    gw::Reply r = c.answer();
    EXPECT_EQ(r.status, k.status) << k.request.substr(0, 40);
    if (k.status == 405) {
      EXPECT_EQ(r.headers["allow"], "GET");
      EXPECT_EQ(r.headers["connection"], "keep-alive");
      continue;
    }
    EXPECT_EQ(r.headers["connection"], "close") << k.request.substr(0, 40);
    EXPECT_TRUE(c.closed_within(30000)) << k.request.substr(0, 40);
  }
  EXPECT_EQ(gate.get("/-/healthy").status, 200);
}

// A kept connection that starts a request and trickles it is closed by the bound on a
// request's arrival (5 s), long before its idle time-out.
TEST(GatewayHttp, ASlowRequestOnAKeptConnectionIsClosedWithinTheBound) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--web.idle-timeout", "600"}});
  ASSERT_TRUE(gate.up());
  Client c(gate.port());
  ASSERT_TRUE(c.send(kHealthy));
  ASSERT_EQ(c.answer().status, 200);
  Clock::time_point began = Clock::now();
  ASSERT_TRUE(c.send("GET /-/healthy HTTP/1.1\r\nX-Slow: "));
  bool closed = false;
  while (!closed && Clock::now() - began < std::chrono::seconds(120)) {
    if (!c.send("a")) break;
    closed = c.closed_within(500);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(100)) << "held until the idle time-out";
  EXPECT_GE(Clock::now() - began, std::chrono::seconds(4)) << "closed before its 5 s";
}

// Hundreds of open connections, idle between requests or trickling one, add no thread.
TEST(GatewayHttp, ConnectionsHoldNoThread) {
  e2e::raise_fd_limit(8192);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "60"}});
  ASSERT_TRUE(gate.up());
  ASSERT_EQ(gate.get("/-/healthy").status, 200);
  int before = threads_of(gate.proc().pid());
  ASSERT_GT(before, 0);
  std::vector<std::unique_ptr<Client>> kept, trickling;
  for (int i = 0; i < 150; i++) {
    kept.push_back(std::make_unique<Client>(gate.port()));
    ASSERT_TRUE(kept.back()->send(kHealthy));
    ASSERT_EQ(kept.back()->answer().status, 200);
    trickling.push_back(std::make_unique<Client>(gate.port()));
    ASSERT_TRUE(trickling.back()->send("GET /-/healthy HTTP/1.1\r\nX-Slow: a"));
  }
  EXPECT_EQ(gw::own(gate, "kavgate_connections_open"), "301");
  EXPECT_EQ(threads_of(gate.proc().pid()), before);
  for (auto& c : kept) {
    ASSERT_TRUE(c->send(kHealthy));
    EXPECT_EQ(c->answer().status, 200);
  }
}

// Probes waiting for their turn behind a probe of the same target that never ends hold no
// thread, and end at their own time limit.
TEST(GatewayHttp, ProbesWaitingForTheirTurnHoldNoThread) {
  gw::BlackHoles hole(1);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "60"}});
  ASSERT_TRUE(gate.up());
  ASSERT_EQ(gate.get("/-/healthy").status, 200);
  int before = threads_of(gate.proc().pid());
  gw::ProbesInFlight ahead(gate, {hole.target(0)}, "60");
  ASSERT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_probes_in_flight") == "1"; }));
  gw::ProbesInFlight waiting(gate, std::vector<std::string>(100, hole.target(0)), "4");
  ASSERT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_probes_in_flight") == "101"; }));
  EXPECT_LE(threads_of(gate.proc().pid()), before + 1);  // the one probe ahead
  waiting.join();
  for (const gw::Reply& r : waiting.replies()) {
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(gw::verdict(r.body).reason, "timeout");
    // Their limit, 4 s less the 0.5 s offset: they waited for it.
    EXPECT_GE(std::stod(gw::family(gw::parse_samples(r.body), "kavon_probe_duration_seconds")[{}]),
              3.0);
  }
  EXPECT_EQ(ahead.done(), 0);
  EXPECT_EQ(gw::own(gate, "kavgate_probes_in_flight"), "1");
}

// Probes of targets that never answer hold no thread either.
TEST(GatewayHttp, ProbesOfBlackHolesHoldNoThread) {
  e2e::raise_fd_limit(8192);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "60"}});
  ASSERT_TRUE(gate.up());
  ASSERT_EQ(gate.get("/-/healthy").status, 200);
  int before = threads_of(gate.proc().pid());
  gw::BlackHoles holes(300);
  ASSERT_EQ(holes.size(), 300u);
  std::vector<std::string> targets;
  for (size_t i = 0; i < holes.size(); i++) targets.push_back(holes.target(i));
  gw::ProbesInFlight held(gate, targets, "30");
  ASSERT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_probes_in_flight") == "300"; }));
  EXPECT_LE(threads_of(gate.proc().pid()), before + 2);
  held.join();
}

// A scraper on a kept-alive connection that closes it mid-probe cancels its probe.
TEST(GatewayHttp, AScraperThatClosesAKeptConnectionCancelsItsProbe) {
  gw::BlackHoles holes(1);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "300"}});
  ASSERT_TRUE(gate.up());
  auto c = std::make_unique<Client>(gate.port());
  ASSERT_TRUE(c->send(kHealthy));
  ASSERT_EQ(c->answer().status, 200);
  ASSERT_TRUE(c->send("GET /probe?target=" + holes.target(0) +
                      " HTTP/1.1\r\nX-Prometheus-Scrape-Timeout-Seconds: 300\r\n\r\n"));
  ASSERT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_probes_in_flight") == "1"; }));
  c.reset();
  EXPECT_TRUE(gw::wait_until([&] { return gw::own(gate, "kavgate_probes_cancelled_total") == "1"; }));
  EXPECT_EQ(gw::own(gate, "kavgate_probes_in_flight"), "0");
}

// A probe on a kept connection: answered like one on a connection of its own, and the
// connection serves the next probe.
TEST(GatewayHttp, ProbesOnAKeptConnection) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  std::string target = "127.0.0.1:" + std::to_string(sys.port());
  Client c(gate.port());
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(c.send("GET /probe?target=" + target + " HTTP/1.1\r\n\r\n"));
    gw::Reply r = c.answer();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(gw::verdict(r.body).up, "1") << r.body.substr(0, 300);
    EXPECT_EQ(r.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  }
}

}  // namespace
