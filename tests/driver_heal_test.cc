// The driver session heals itself and answers only the request that waits, through real
// kavond and ifcsim processes: a driver that goes away and comes back, a message too big
// for any receive buffer, late confirmations of earlier requests with the same message
// number (and the quarantine after the time-out of a message whose answers cannot tell two
// objects apart), a driver that echoes nothing of its requests, a driver stopped while the
// agent registers or serves, and a driver that is killed, silent or sends garbage while the
// agent serves.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver_timing.h"
#include "tests/fc_support.h"

namespace {

using fc::kNode;

const std::string kName = "4.4.1.1." + kNode;  // FCP object 2 of node 0
const std::string kAdapter1 = "3.2.1.2.1";     // adapter 1's name
const std::string kSpeed0 = "3.5.1.3.200000E08B012345";

constexpr const char* kLost = "ZUL WARNG: Driver connection lost\n";
constexpr const char* kReopened = "ZUL NOTCE: Driver session reopened\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// Waits until the event log holds what n times.
bool wait_count(fc::System& sys, const std::string& what, size_t n) {
  for (int i = 0; i < 500; ++i) {
    if (count(sys.fclog(), what) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Asks until the agent answers want (the reopening needs the receive thread's loss first).
bool answers(fc::System& sys, const std::string& oid, const std::string& want, int tries = 20) {
  for (int i = 0; i < tries; ++i) {
    if (sys.get(oid) == want) return true;
  }
  return false;
}

TEST(Heal, DriverStoppedAndStartedAgainIsTalkedToAgain) {
  // Stopped in order and killed outright; the second way twice, so that a reopened session
  // heals again.
  for (int sig : {SIGTERM, SIGKILL}) {
    fc::System sys;
    ASSERT_TRUE(sys.up());
    ASSERT_EQ(sys.get(kAdapter1), "ifc@2,1");
    for (int round = 0; round < (sig == SIGKILL ? 2 : 1); ++round) {
      ASSERT_EQ(sys.stop_sim(sig), sig == SIGTERM ? 0 : 128 + SIGKILL);
      // While the driver is away: no value, everything else served.
      std::string away = sys.get(kAdapter1);
      EXPECT_TRUE(away == "Error: Driver not opened" || away == "Error: driver timeout") << away;
      EXPECT_EQ(sys.req("REV"), "3.3 Build 40");
      ASSERT_TRUE(sys.start_sim());
      // The next object request opens a new session: registration and receive thread anew.
      EXPECT_TRUE(answers(sys, kAdapter1, "ifc@2,1")) << sys.get(kAdapter1);
      EXPECT_TRUE(sys.wait_owners(1)) << sys.ctl("owners");
      ASSERT_EQ(sys.ctl("set /adapters/0/port/speed 8"), "ok");
      EXPECT_EQ(sys.get(kSpeed0), "8");
    }
    std::string log = sys.fclog();
    size_t rounds = sig == SIGKILL ? 2 : 1;
    EXPECT_EQ(count(log, kLost), rounds) << log;
    EXPECT_EQ(count(log, kReopened), rounds) << log;
    // The loss comes before its reopening, which follows a registration as at the start.
    size_t lost = log.find(kLost);
    size_t reopened = log.find(kReopened);
    EXPECT_LT(lost, reopened) << log;
    EXPECT_NE(log.find("ZUL NOTCE: Registration completed\n", lost), std::string::npos) << log;
    EXPECT_NE(log.find("ZUL NOTCE: Initialization completed\n", lost), std::string::npos) << log;
    EXPECT_EQ(sys.halt(), 0) << sys.agent().err();
  }
}

TEST(Heal, RequestInFlightWhenTheDriverGoesAwayTimesOut) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.ctl("drop ZUL_FCP"), "ok");
  auto reply = std::async(std::launch::async, [&] { return sys.get(kName); });
  ASSERT_TRUE(sys.wait_count("ZUL_FCP", 1));
  sys.stop_sim(SIGKILL);
  EXPECT_EQ(reply.get(), "Error: driver timeout");
  ASSERT_TRUE(sys.start_sim());
  EXPECT_TRUE(answers(sys, kName, "kavon-host-ifc0")) << sys.get(kName);
  EXPECT_EQ(count(sys.fclog(), kReopened), 1u) << sys.fclog();
}

TEST(Heal, DriverAwayForLongIsTriedAgainWithEveryRequest) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  sys.stop_sim(SIGTERM);
  for (int i = 0; i < 5; ++i) {
    std::string r = sys.get(kAdapter1);
    EXPECT_TRUE(r == "Error: Driver not opened" || r == "Error: driver timeout") << r;
  }
  ASSERT_TRUE(sys.start_sim());
  EXPECT_TRUE(answers(sys, kAdapter1, "ifc@2,1"));
  std::string log = sys.fclog();
  EXPECT_EQ(count(log, kLost), 1u) << log;  // one loss, however many tries
  EXPECT_EQ(count(log, kReopened), 1u) << log;
  EXPECT_NE(log.find("ZUL ERROR: Initialization failed\n"), std::string::npos) << log;
}

TEST(Heal, MessageTooBigForAnyBufferIsDroppedAndReceivingGoesOn) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  for (const char* big : {"big 6000 short", "big 70000 short", "big 5000"}) {
    ASSERT_EQ(sys.ctl(big), "ok 1") << big;
    EXPECT_EQ(sys.get(kAdapter1), "ifc@2,1") << big;
  }
  EXPECT_TRUE(sys.agent().wait_output("Buffer STILL too small???\n"));
  // The session was never lost.
  EXPECT_EQ(sys.fclog().find(kLost), std::string::npos) << sys.fclog();
  EXPECT_TRUE(sys.wait_owners(1));
}

// A late confirmation of an earlier request that arrives while a request with the same
// message number waits for its own, later, answer.
TEST(RightAnswers, LateConfirmationIsDroppedAndTheWaitingRequestGetsItsOwn) {
  struct Case {
    const char* msg;                   // ifcsim's name of the request
    const char* answer;                // its answer, as the event log names it
    std::string first;                 // the request that times out
    std::string second;                // the request that waits while the late answer comes
    std::string want;                  // the second's own answer
    std::vector<std::string> prepare;  // ifcsim control commands before the second
  } cases[] = {
      {"ZUL_GET_ADAPTER_NAME", "ZUL_GET_ADAPTER_NAME_RESP", "3.2.1.2.0", kAdapter1, "ifc@2,1", {}},
      {"HPD_HMK_ADAPTER_PORTWWN",
       "HPD_HMK_ADAPTER_PORTWWN_CONF",
       "3.4.1.2.ifc@1,0.0",
       "3.4.1.2.ifc@2,1.0",
       "200000E08B06789A",
       {}},
      {"ZUL_FCP", "ZUL_FCP_RESP", kName, "4.4.1.1.100000E08B06789A", "kavon-host-ifc1", {}},
      // The same object twice: the request id tells the two requests apart.
      {"ZUL_FCP", "ZUL_FCP_RESP", kName, kName, "renamed", {"set /adapters/0/node/name renamed"}},
      // Port layer messages carry no request id: the port WWN that the answer carries back
      // tells them apart. The address sits behind the whole WWN.
      {"FCPH_GET_FC_ADDRESS_REQ",
       "FCPH_GET_FC_ADDRESS_CNF",
       "3.7.1.7.200000E08B012345",
       "3.7.1.7.200000E08B06789A",
       "020100",
       {}},
      // The speed overwrites the second half of the WWN: only the first half is carried
      // back, here different.
      {"FCPH_GET_PORT_SPEED_REQ",
       "FCPH_GET_PORT_SPEED_CNF",
       kSpeed0,
       "3.5.1.3.210000E08B06789A",
       "8",
       {"set /adapters/1/port/wwn 210000E08B06789A", "set /adapters/1/port/speed 8"}},
  };
  using namespace driver_timing;
  fc::System sys;
  ASSERT_TRUE(sys.up());
  for (const Case& c : cases) {
    std::string msg = c.msg;
    std::string dropped = std::string("ZUL WARNG: Message dropped (") + c.answer + ")\n";
    size_t before = count(sys.fclog(), dropped);
    ASSERT_EQ(sys.ctl("late " + msg + " " + ms(kLateMs) + " 1"), "ok");
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(sys.get(c.first), "Error: driver timeout") << msg;
    for (const std::string& command : c.prepare) ASSERT_EQ(sys.ctl(command), "ok") << command;
    ASSERT_EQ(sys.ctl("delay " + msg + " " + ms(kOwnMs) + " 1"), "ok");
    std::this_thread::sleep_until(asked + next_at(kOwnMs));
    EXPECT_EQ(sys.get(c.second), c.want) << msg;
    EXPECT_TRUE(wait_count(sys, dropped, before + 1)) << msg << "\n" << sys.fclog();
  }
}

// The answers of these messages carry back too little of their keys to tell the two built-in
// ports (or adapters) apart: after a time-out the next request about the other object waits
// until the late answer has come and been dropped, and gets its own value.
TEST(RightAnswers, LateAnswerOfAnAmbiguousMessageNeverAnswersAnotherObject) {
  struct Case {
    const char* msg;
    const char* answer;
    std::string first, second;
    std::vector<std::string> prepare;  // ifcsim commands that make the two values differ
  } cases[] = {
      {"FCPH_GET_PORT_SERIAL_NUMBER_REQ",
       "FCPH_GET_PORT_SERIAL_NUMBER_CNF",
       "3.5.1.9." + fc::kPort,
       "3.5.1.9.200000E08B06789A",
       {}},
      {"FCPH_GET_PORT_SPEED_REQ",
       "FCPH_GET_PORT_SPEED_CNF",
       kSpeed0,
       "3.5.1.3.200000E08B06789A",
       {"set /adapters/1/port/speed 8"}},
      {"HPD_HMK_ADAPTER_INFO",
       "HPD_HMK_ADAPTER_INFO_CONF",
       "3.3.1.4.ifc@1,0",
       "3.3.1.4.ifc@2,1",
       {"set /adapters/1/model Corvex FC-4400"}},
  };
  using namespace driver_timing;
  fc::System sys;
  ASSERT_TRUE(sys.up());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    std::string msg = c.msg;
    for (const std::string& command : c.prepare) ASSERT_EQ(sys.ctl(command), "ok") << command;
    std::string own = sys.get(c.second), other = sys.get(c.first);
    ASSERT_NE(own, other);
    ASSERT_EQ(own.rfind("Error", 0), std::string::npos) << own;
    std::string dropped = std::string("ZUL WARNG: Message dropped (") + c.answer + ")\n";
    size_t before = count(sys.fclog(), dropped);
    ASSERT_EQ(sys.ctl("late " + msg + " " + ms(kLateMs) + " 1"), "ok");
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(sys.get(c.first), "Error: driver timeout");
    // Asked so that the late answer would land in the middle of this request's wait.
    ASSERT_EQ(sys.ctl("delay " + msg + " " + ms(kOwnMs) + " 1"), "ok");
    std::this_thread::sleep_until(asked + next_at(kOwnMs));
    std::string got = sys.get(c.second);
    EXPECT_TRUE(got == own || got == "Error: driver timeout") << got;
    EXPECT_NE(got, other);
    EXPECT_TRUE(wait_count(sys, dropped, before + 1)) << sys.fclog();
    // The quarantine is over: both answer at once again.
    EXPECT_EQ(sys.get(c.first), other);
    EXPECT_EQ(sys.get(c.second), own);
  }
}

// A driver that builds its answers without copying the request (request id and keys zero):
// every object answers as with a driver that echoes.
TEST(RightAnswers, DriverThatEchoesNothingIsAnswered) {
  using nlohmann::json;
  fc::System sys;
  ASSERT_TRUE(sys.up());
  // Counters that stand still, so that two scans read the same values.
  json topology = json::parse(sys.ctl("dump"));
  std::function<void(json&)> still = [&](json& j) {
    if (j.is_object() && j.contains("rate")) j["rate"] = 0;
    if (j.is_structured())
      for (json& child : j) still(child);
  };
  still(topology);
  std::string file = sys.dir().file("still.json");
  e2e::write_file(file, topology.dump());
  ASSERT_EQ(sys.ctl("load " + file), "ok");
  auto tree = [&] {
    e2e::RunResult r =
        e2e::run({e2e::bin("kavctl"), "localhost:" + std::to_string(sys.port()), "tree", "--json"},
                 {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    json t = json::parse(r.out, nullptr, false);
    for (const char* varies : {"started", "duration_ms", "events", "requests"}) t.erase(varies);
    if (t.contains("host")) t["host"].erase("uptime_ms");
    if (t.contains("nodes"))  // their last part is the agent's uptime
      for (json& n : t["nodes"])
        for (const char* metrics : {"io_metrics", "mb_metrics"}) n.erase(metrics);
    return t;
  };
  json echoed = tree();
  ASSERT_TRUE(echoed.contains("adapters")) << echoed.dump();
  ASSERT_EQ(echoed["adapters"].size(), 2u);
  ASSERT_EQ(sys.ctl("echo off"), "ok");
  EXPECT_EQ(sys.ctl("faults"), "refuse 0; echo off");
  json stripped = tree();
  EXPECT_EQ(json::diff(echoed, stripped), json::array()) << "answers without echoes";
  EXPECT_EQ(sys.fclog().find("Message timeout"), std::string::npos) << sys.fclog();
  EXPECT_EQ(sys.fclog().find("Message dropped"), std::string::npos) << sys.fclog();
  EXPECT_EQ(sys.get(kAdapter1), "ifc@2,1");
  EXPECT_EQ(sys.get(kName), "kavon-host-ifc0");
}

TEST(RightAnswers, LateAdapterNamesNeverAnswerTheNextRequest) {
  // Both answers late: the second request times out too instead of taking the first's
  // answer; the third gets its own while the second's late answer is dropped.
  using namespace driver_timing;
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.ctl("late ZUL_GET_ADAPTER_NAME " + ms(kLateMs) + " 2"), "ok");
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(sys.get("3.2.1.2.0"), "Error: driver timeout");
  std::this_thread::sleep_until(asked + next_at(kWaitMs));
  EXPECT_EQ(sys.get(kAdapter1), "Error: driver timeout");
  EXPECT_EQ(sys.get(kAdapter1), "ifc@2,1");
  EXPECT_TRUE(sys.wait_fclog("ZUL WARNG: Message dropped (ZUL_GET_ADAPTER_NAME_RESP)\n"));
}

TEST(RightAnswers, DoubledConfirmationIsDropped) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.ctl("twice FCPH_GET_PORT_SPEED_REQ 1"), "ok");
  EXPECT_EQ(sys.get(kSpeed0), "2");
  EXPECT_TRUE(sys.wait_fclog("ZUL WARNG: Message dropped (FCPH_GET_PORT_SPEED_CNF)\n"))
      << sys.fclog();
  EXPECT_EQ(sys.get(kAdapter1), "ifc@2,1");
}

// A driver stopped (SIGSTOP) at the moment the agent registers with it, at its start or at a
// reopening, or under the open session: the agent answers REV and errors for object requests
// within bounds while the driver is stopped, is right again once it goes on, and still halts
// promptly with the driver stopped.
TEST(Silent, StoppedDriverHoldsNothingAndIsTalkedToWhenItGoesOn) {
  enum moment { kAtStart, kAtReopening, kSessionOpen };
  struct Case {
    const char* what;
    moment when;
    size_t losses;  // "Driver connection lost" entries (one per outage, however many tries)
  } cases[] = {
      {"stopped before the agent registers at its start", kAtStart, 1},
      {"restarted and stopped before the agent reopens", kAtReopening, 1},
      {"stopped under the open session", kSessionOpen, 0},
  };
  // Generous: a request behind a registration with a silent driver waits its 2000 ms.
  constexpr auto kBound = std::chrono::seconds(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fc::Options o;
    o.sim_stopped = c.when == kAtStart;
    fc::System sys(o);
    ASSERT_TRUE(sys.up());
    if (c.when == kAtReopening) {
      ASSERT_EQ(sys.stop_sim(SIGKILL), 128 + SIGKILL);
      ASSERT_TRUE(sys.start_sim());
    }
    if (c.when != kAtStart) sys.sim().signal(SIGSTOP);
    for (int round = 0; round < 2; ++round) {
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(sys.req("REV"), "3.3 Build 40");
      auto t1 = std::chrono::steady_clock::now();
      std::string away = sys.get(kAdapter1);
      auto t2 = std::chrono::steady_clock::now();
      EXPECT_TRUE(away == "Error: Driver not opened" || away == "Error: driver timeout") << away;
      EXPECT_LT(t1 - t0, kBound) << round;
      EXPECT_LT(t2 - t1, kBound) << round;
    }
    if (c.when != kSessionOpen) {
      EXPECT_NE(sys.agent().out().find(sys.sock() + ": driver lost (no answer within 2000 ms)\n"),
                std::string::npos)
          << sys.agent().out();
    }
    sys.sim().signal(SIGCONT);
    EXPECT_TRUE(answers(sys, kAdapter1, "ifc@2,1")) << sys.get(kAdapter1);
    EXPECT_TRUE(sys.wait_owners(1)) << sys.ctl("owners");
    std::string log = sys.fclog();
    EXPECT_EQ(count(log, kLost), c.losses) << log;
    EXPECT_EQ(count(log, kReopened), c.losses) << log;
    // Stopped again, with an answer of the session still owed: the halt does not wait for it.
    sys.sim().signal(SIGSTOP);
    EXPECT_EQ(sys.get(kAdapter1), "Error: driver timeout");
    EXPECT_EQ(sys.halt(), 0) << sys.agent().err();
    EXPECT_NE(sys.fclog().find("ZUL NOTCE: ***** Halted *****\n"), std::string::npos);
    sys.sim().signal(SIGCONT);
  }
}

// Whatever the driver does, the agent serves on and is right again once the driver is.
TEST(Misbehaving, KilledSilentOrSendingGarbageAtAnyMoment) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  const std::vector<std::string> garbage = {
      "send ZUL_GET_ADAPTER_NAME_RESP",                    // no data
      "send ZUL_GET_ADAPTER_NAME_RESP 01",                 // too short for anything
      "send FCPH_GET_PORT_SPEED_CNF 0000000000000000",     // too short for its value
      "send ZUL_FCP_RESP 02000000",                        // an FCP answer cut after its id
      "send FC_LOG_MSG 6B020000",                          // an event without its text
      "send 0x7FFFFFFF FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",  // a number nobody knows
  };
  // Idle, then while a request waits for an answer that comes late.
  for (bool waiting : {false, true}) {
    std::future<std::string> reply;
    if (waiting) {
      ASSERT_EQ(sys.ctl("delay ZUL_GET_ADAPTER_NAME 600 1"), "ok");
      reply = std::async(std::launch::async, [&] { return sys.get(kAdapter1); });
      ASSERT_TRUE(sys.wait_count("ZUL_GET_ADAPTER_NAME", 1));
    }
    for (const std::string& g : garbage) ASSERT_EQ(sys.ctl(g), "ok 1") << g;
    if (waiting) {
      EXPECT_EQ(reply.get(), "ifc@2,1");
    }
    sys.ctl("reset");
    EXPECT_EQ(sys.get(kAdapter1), "ifc@2,1") << waiting;
  }
  // Silent: requests time out, the rest is served; then it answers again.
  sys.sim().signal(SIGSTOP);
  EXPECT_EQ(sys.get(kAdapter1), "Error: driver timeout");
  EXPECT_EQ(sys.req("REV"), "3.3 Build 40");
  sys.sim().signal(SIGCONT);
  EXPECT_TRUE(answers(sys, kAdapter1, "ifc@2,1"));
  // Killed in the middle of a burst of requests, and back.
  auto burst = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i) sys.get(kAdapter1);
  });
  sys.stop_sim(SIGKILL);
  burst.get();
  ASSERT_TRUE(sys.start_sim());
  EXPECT_TRUE(answers(sys, kAdapter1, "ifc@2,1"));
  EXPECT_TRUE(sys.agent().running());
  EXPECT_EQ(sys.halt(), 0) << sys.agent().err();
}

}  // namespace
