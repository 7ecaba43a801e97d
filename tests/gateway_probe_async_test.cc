// kavgate's probe on the asynchronous engine against real ifcsim and kavond and stand-ins:
// the outcome (result, reason, the metrics' series) is the blocking probe's; a target that
// accepts and never answers times out at the probe's deadline; one cancelled ends at once; an
// address that names no host is answered on the engine too.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>

#include "client/scan_async.h"
#include "gateway/probe.h"
#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"

namespace {

using kavgate::Clock;
using kavgate::ProbeFailure;
using kavgate::ProbeOutcome;
using kavgate::ProbeResult;

constexpr auto kGenerous = std::chrono::seconds(120);

ProbeOutcome probe_through(kavclient::ScanEngine& engine, const std::string& address,
                           kavgate::CounterExtender& counters, Clock::time_point deadline,
                           std::shared_ptr<kavclient::ScanHandle>* handle = nullptr) {
  auto promise = std::make_shared<std::promise<ProbeOutcome>>();
  std::future<ProbeOutcome> outcome = promise->get_future();
  auto h = kavgate::probe_agent_async(engine, address, counters, deadline,
                                      [promise](ProbeOutcome o) { promise->set_value(o); });
  if (handle != nullptr) *handle = h;
  if (outcome.wait_for(kGenerous) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome from the engine";
    return {};
  }
  return outcome.get();
}

// The series of an exposition (name and labels), without their values and comments.
std::set<std::string> series(const std::string& body) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out.insert(line.substr(0, line.rfind(' ')));
    at = end + 1;
  }
  return out;
}

std::string address(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

TEST(GatewayProbeAsync, TheOutcomesOfTheBlockingProbe) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  fc::Options closed;
  closed.sim = false;  // no driver: the agent answers, its driver is down
  fc::System driverless(closed);
  ASSERT_TRUE(driverless.up());
  fake::Agent stranger([](const std::string&) { return fake::text("220 mail.example ESMTP"); });
  struct Case {
    const char* name;
    std::string address;
    ProbeResult result;
    ProbeFailure failure;
  };
  const Case cases[] = {
      {"an agent", address(sys.port()), ProbeResult::success, ProbeFailure::none},
      {"its driver down", address(driverless.port()), ProbeResult::driver_down,
       ProbeFailure::none},
      {"refused", address(e2e::free_port()), ProbeResult::unreachable, ProbeFailure::refused},
      {"not an agent", address(stranger.port()), ProbeResult::not_an_agent,
       ProbeFailure::not_an_agent},
      {"no host and port", "[::1", ProbeResult::unreachable, ProbeFailure::unreachable},
  };
  kavclient::ScanEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavgate::CounterExtender sync_counters, async_counters;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    ProbeOutcome sync = kavgate::probe_agent(c.address, sync_counters, deadline);
    ProbeOutcome async = probe_through(engine, c.address, async_counters, deadline);
    EXPECT_EQ(async.result, c.result) << async.reason;
    EXPECT_EQ(async.failure, c.failure);
    EXPECT_EQ(async.result, sync.result);
    EXPECT_EQ(async.reason, sync.reason);
    EXPECT_EQ(async.scan.has_value(), sync.scan.has_value());
    EXPECT_EQ(series(async.body), series(sync.body));
    if (c.result == ProbeResult::success) {
      EXPECT_GT(series(async.body).size(), 100u);
    }
  }
}

TEST(GatewayProbeAsync, SilentTargetsTimeOutOrAreCancelled) {
  fake::Agent silent([](const std::string&) { return fake::hang(); });
  kavclient::ScanEngine engine;
  kavgate::CounterExtender counters;
  Clock::time_point start = Clock::now();
  ProbeOutcome late =
      probe_through(engine, address(silent.port()), counters, start + std::chrono::milliseconds(400));
  EXPECT_EQ(late.result, ProbeResult::timeout);
  EXPECT_EQ(late.failure, ProbeFailure::timeout);
  EXPECT_NE(late.reason.find("timed out after"), std::string::npos) << late.reason;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(350));  // the deadline, in whole ms

  // The scraper gone: the probe ends now, not at its deadline a minute away.
  auto promise = std::make_shared<std::promise<ProbeOutcome>>();
  std::future<ProbeOutcome> outcome = promise->get_future();
  auto handle = kavgate::probe_agent_async(engine, address(silent.port()), counters,
                                           Clock::now() + std::chrono::minutes(1),
                                           [promise](ProbeOutcome o) { promise->set_value(o); });
  EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Clock::time_point cancelled = Clock::now();
  handle->cancel();
  ASSERT_EQ(outcome.wait_for(kGenerous), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(10));
  ProbeOutcome gone = outcome.get();
  EXPECT_EQ(gone.result, ProbeResult::timeout);
  EXPECT_NE(gone.reason.find("deadline ("), std::string::npos) << gone.reason;
}

}  // namespace
