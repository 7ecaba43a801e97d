// kavgate under load: targets that take the connection and never answer beside live agents,
// probes over the in-flight limit refused at once, a scraper that leaves cancelling its
// probe, and clients that open connections and send nothing or trickle.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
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
using gw::BlackHoles;
using gw::own;
using gw::wait_until;

using gw::ProbesInFlight;

// 300 targets that never answer hold 300 probes for their whole time limit; a handful of
// live agents (each its own kavond and ifcsim; 20 would be a heavy test) are probed in the
// meantime and answer, before any of the 300 ends.
TEST(GatewayOverload, LiveAgentsStayAnsweredBesideThreeHundredBlackHoles) {
  e2e::raise_fd_limit(8192);
  constexpr int kLive = 5;
  std::vector<std::unique_ptr<fc::System>> live;
  for (int i = 0; i < kLive; i++) {
    live.push_back(std::make_unique<fc::System>());
    ASSERT_TRUE(live.back()->up());
  }
  BlackHoles holes(300);
  ASSERT_EQ(holes.size(), 300u);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "60"}});
  ASSERT_TRUE(gate.up());

  std::vector<std::string> targets;
  for (size_t i = 0; i < holes.size(); i++) targets.push_back(holes.target(i));
  ProbesInFlight held(gate, targets, "30");
  ASSERT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_in_flight") == "300"; }))
      << own(gate, "kavgate_probes_in_flight");

  for (int round = 0; round < 2; round++)
    for (auto& s : live) {
      gw::Reply r = gate.probe("127.0.0.1:" + std::to_string(s->port()));
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(gw::verdict(r.body).up, "1") << r.body.substr(0, 400);
      EXPECT_EQ(gate.get("/-/healthy").status, 200);
    }
  EXPECT_EQ(held.done(), 0) << "the live agents' probes waited for the targets that never answer";
  EXPECT_EQ(own(gate, "kavgate_probes_refused_total"), "0");

  held.join();
  for (const gw::Reply& r : held.replies()) {
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(gw::verdict(r.body).reason, "timeout") << r.body;
  }
}

// With the limit reached a further probe is refused with 503 while the others still run;
// health, readiness and kavgate's own metrics answer throughout; once they end, probes run
// again.
TEST(GatewayOverload, AProbeOverTheLimitIsRefusedAtOnceAndHealthAnswers) {
  fc::System agent;
  ASSERT_TRUE(agent.up());
  std::string live = "127.0.0.1:" + std::to_string(agent.port());
  BlackHoles holes(4);
  gw::Gateway gate(gw::GatewayOptions{
      "", {"--any-target", "--timeout", "60", "--probe.max-in-flight", "3"}});
  ASSERT_TRUE(gate.up());
  ProbesInFlight held(gate, {holes.target(0), holes.target(1), holes.target(2)}, "20");
  ASSERT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_in_flight") == "3"; }));
  EXPECT_EQ(own(gate, "kavgate_probes_max_in_flight"), "3");

  for (const std::string& target : {holes.target(3), live}) {
    gw::Reply r = gate.probe(target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.body, "kavgate is busy: 3 probes in flight (--probe.max-in-flight)\n");
  }
  for (const char* path : {"/-/healthy", "/-/ready", "/metrics"})
    EXPECT_EQ(gate.get(path).status, 200) << path;
  EXPECT_EQ(held.done(), 0) << "the refusals waited for the probes in flight";
  EXPECT_EQ(own(gate, "kavgate_probes_refused_total"), "2");
  EXPECT_NE(gate.proc().err().find("msg=\"probe refused\""), std::string::npos)
      << gate.proc().err();

  held.join();
  EXPECT_EQ(own(gate, "kavgate_probes_in_flight"), "0");
  gw::Reply again = gate.probe(live);
  EXPECT_EQ(gw::verdict(again.body).up, "1") << again.body.substr(0, 400);
}

// A scraper that closes its connection mid-probe ends the probe long before its time limit:
// the agent's exchange in flight is cut short and counted as cancelled.
TEST(GatewayOverload, AScraperThatLeavesCancelsItsProbe) {
  BlackHoles holes(1);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "300"}});
  ASSERT_TRUE(gate.up());
  int fd = e2e::connect_tcp(gate.port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /probe?target=" + holes.target(0) +
                    " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Prometheus-Scrape-Timeout-Seconds: 300\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  ASSERT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_in_flight") == "1"; }));
  ::close(fd);
  // Far below the 300 s the probe had, on any machine.
  EXPECT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_cancelled_total") == "1"; }));
  EXPECT_EQ(own(gate, "kavgate_probes_in_flight"), "0");
}

// One request from the source address `from` (a loopback address other than 127.0.0.1 is
// another client to kavgate); what came back before the close.
std::string request_from(const char* from, int port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &src.sin_addr);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dst.sin_port = htons(uint16_t(port));
  std::string out;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()))
    out = e2e::read_all(fd, 30000);
  ::close(fd);
  return out;
}

// A probe waiting for its turn behind another probe of the same target ends as soon as its
// scraper leaves, while the one ahead of it goes on.
TEST(GatewayOverload, AScraperThatLeavesWhileWaitingForItsTurnCancelsItsProbe) {
  BlackHoles holes(1);
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--timeout", "300"}});
  ASSERT_TRUE(gate.up());
  ProbesInFlight ahead(gate, {holes.target(0)}, "300");
  ASSERT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_in_flight") == "1"; }));
  int fd = e2e::connect_tcp(gate.port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /probe?target=" + holes.target(0) + " HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
  ASSERT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_in_flight") == "2"; }));
  ::close(fd);
  EXPECT_TRUE(wait_until([&] { return own(gate, "kavgate_probes_cancelled_total") == "1"; }));
  EXPECT_EQ(own(gate, "kavgate_probes_in_flight"), "1");
  EXPECT_EQ(ahead.done(), 0);
}

// Connections from one address over the cap are answered 503 and closed, while another
// address is served; a connection that sends nothing, or trickles an endless header, is
// closed within the time a request may take.
TEST(GatewayOverload, SilentAndTricklingClientsAreBounded) {
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target", "--web.max-connections-per-client", "3"}});
  ASSERT_TRUE(gate.up());
  const char* kOther = "127.0.0.2";
  auto open_now = [&] {
    std::string m = request_from(kOther, gate.port(), "GET /metrics HTTP/1.0\r\n\r\n");
    auto f = gw::family(gw::parse_samples(m.substr(std::min(m.size(), m.find("\r\n\r\n") + 4))),
                        "kavgate_connections_open");
    return f.count({}) ? f[{}] : "";
  };
  ASSERT_EQ(open_now(), "1");
  std::vector<int> silent;
  for (int i = 0; i < 2; i++) silent.push_back(e2e::connect_tcp(gate.port()));
  int trickler = e2e::connect_tcp(gate.port());
  ASSERT_GE(trickler, 0);
  std::atomic<bool> trickler_closed{false};
  std::thread trickle([&] {
    std::string head = "GET /-/healthy HTTP/1.0\r\nX-Slow: ";
    ::send(trickler, head.data(), head.size(), MSG_NOSIGNAL);
    Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      if (::send(trickler, "a", 1, MSG_NOSIGNAL) != 1 || agent::closed_silently(trickler, 200)) {
        trickler_closed = true;
        return;
      }
    }
  });
  // The three, and the request that asks.
  EXPECT_TRUE(wait_until([&] { return open_now() == "4"; }, 10000));
  std::string over = e2e::request(gate.port(), "GET /-/healthy HTTP/1.0\r\n\r\n");
  EXPECT_EQ(over.find("HTTP/1.1 503"), 0u) << over;
  EXPECT_NE(over.find("kavgate: too many connections from client."), std::string::npos) << over;
  std::string other = request_from(kOther, gate.port(), "GET /-/healthy HTTP/1.0\r\n\r\n");
  EXPECT_NE(other.find("kavgate is healthy."), std::string::npos) << other;
  for (int fd : silent) {
    EXPECT_TRUE(agent::closed_silently(fd, 60000));
    ::close(fd);
  }
  trickle.join();
  EXPECT_TRUE(trickler_closed);
  ::close(trickler);
  EXPECT_TRUE(wait_until([&] { return gate.get("/-/healthy").status == 200; }));
}

}  // namespace
