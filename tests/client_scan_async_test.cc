// The asynchronous scan against real agents (ifcsim and kavond) and stand-ins: the same tree
// as the blocking scan (default topology, a fabric at the caps, an agent without FCGETM, an
// unreachable or unknown target, a connection that is never made, the deadline); hundreds of
// targets that accept and never answer on one engine thread beside a live agent; a scan
// cancelled in its middle; an engine ended with scans in flight; the engine's loops taking
// the scans in turn.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/scan.h"
#include "client/scan_async.h"
#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"
#include "tests/scan_support.h"
#include "tests/support/black_holes.h"

namespace {

using namespace kavclient;
using scantest::local;
using scantest::still_values;
using Clock = std::chrono::steady_clock;

constexpr auto kGenerous = std::chrono::seconds(120);

// Scans through the engine and waits for the tree.
Tree scan_through(ScanEngine& engine, const Target& target, const ScanOptions& options) {
  auto promise = std::make_shared<std::promise<Tree>>();
  std::future<Tree> tree = promise->get_future();
  scan_async(engine, target, options, [promise](Tree t) { promise->set_value(std::move(t)); });
  if (tree.wait_for(kGenerous) != std::future_status::ready) {
    ADD_FAILURE() << "no tree from the engine";
    return {};
  }
  return tree.get();
}

// What the two scans must agree on beyond the values.
void expect_same_tree(const Tree& sync, const Tree& async) {
  EXPECT_EQ(async.target, sync.target);
  EXPECT_EQ(async.agent.reachable, sync.agent.reachable);
  EXPECT_EQ(async.agent.error, sync.agent.error);
  EXPECT_EQ(async.agent.error_kind, sync.agent.error_kind);
  EXPECT_EQ(async.agent.fcget, sync.agent.fcget);
  EXPECT_EQ(async.driver.up, sync.driver.up);
  EXPECT_EQ(async.requests, sync.requests);
  EXPECT_EQ(async.exchanges, sync.exchanges);
  EXPECT_EQ(async.truncated, sync.truncated);
  EXPECT_EQ(async.limited, sync.limited);
  EXPECT_EQ(async.out_of_time, sync.out_of_time);
  auto s = still_values(sync), a = still_values(async);
  ASSERT_EQ(a.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(a[i], s[i]) << s[i].first;
}

TEST(ClientScanAsync, GivesTheTreeOfTheBlockingScan) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  e2e::TempDir dir;
  dir.write("topology.json", scantest::big_fabric());
  fc::Options big;
  big.sim_args = {"-t", dir.file("topology.json")};
  fc::System fabric(big);
  ASSERT_TRUE(fabric.up());
  struct Case {
    const char* name;
    fc::System& agent;
    bool many;
    unsigned parallel;
  };
  const Case cases[] = {
      {"default topology", sys, true, 1},
      {"default topology, one by one", sys, false, 1},
      {"default topology, one by one, parallel", sys, false, 4},
      {"a fabric at the caps", fabric, true, 1},
      {"a fabric at the caps, one by one, parallel", fabric, false, kMaxParallel},
  };
  ScanEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions so;
    so.many = c.many;
    so.parallel = c.parallel;
    Tree sync = scan(local(c.agent.port()), so);
    Tree async = scan_through(engine, local(c.agent.port()), so);
    ASSERT_TRUE(async.agent.reachable) << async.agent.error;
    EXPECT_TRUE(async.driver.up);
    EXPECT_FALSE(async.events.entries.empty());
    EXPECT_EQ(async.events.next, sync.events.next);
    expect_same_tree(sync, async);
  }
  EXPECT_EQ(engine.scans(), 0u);
}

// An agent from before FCGETM closes the connection on it: the engine falls back to one
// request a value as the blocking scan does.
TEST(ClientScanAsync, AnAgentWithoutManyObjects) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::atomic<int> tried{0};
  fake::Agent older([&](const std::string& req) {
    if (req.rfind("FCGETM ", 0) == 0) {
      ++tried;
      return fake::closeNoReply();
    }
    return fake::text(sys.req(req));
  });
  ScanOptions so;
  so.parallel = 4;
  ScanEngine engine;
  Tree async = scan_through(engine, local(older.port()), so);
  EXPECT_EQ(tried, 1) << "FCGETM is tried once a scan";
  Tree sync = scan(local(older.port()), so);
  ASSERT_EQ(async.adapters.size(), 2u);
  EXPECT_EQ(async.exchanges, async.requests + 1);
  expect_same_tree(sync, async);
}

// A black hole whose accept queue is full (more connections wait in it than its backlog
// takes, none is accepted): the kernel drops a new connection's SYN, so its connect never
// completes.
class FullListener {
 public:
  FullListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port());
    for (int& c : waiting_) {
      c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);  // queued, or in progress
    }
  }
  ~FullListener() {
    for (int c : waiting_) close(c);
  }
  int port() const { return hole_.ports().at(0); }

 private:
  e2e::BlackHoles hole_{1};
  int waiting_[16];  // more than any black hole's backlog
};

TEST(ClientScanAsync, UnreachableUnknownAndSilentTargets) {
  fake::Agent silent([](const std::string&) { return fake::hang(); });
  FullListener full;
  struct Case {
    const char* name;
    Target target;
    std::chrono::milliseconds deadline;  // from the start; negative: already passed
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {"refused", local(e2e::free_port()), std::chrono::seconds(30), std::chrono::seconds(10)},
      {"no such host", Target{"nosuch.invalid", 5678}, std::chrono::seconds(30),
       std::chrono::seconds(10)},
      {"silent, its own time-out", local(silent.port()), std::chrono::seconds(30),
       std::chrono::milliseconds(300)},
      {"silent, cut by the deadline", local(silent.port()), std::chrono::milliseconds(300),
       std::chrono::seconds(10)},
      {"a connection never made, its own time-out", local(full.port()), std::chrono::seconds(30),
       std::chrono::milliseconds(300)},
      {"deadline passed before REV", local(silent.port()), std::chrono::milliseconds(-1),
       std::chrono::seconds(10)},
  };
  ScanEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions so;
    so.timeout = c.timeout;
    so.deadline = Clock::now() + c.deadline;
    Tree sync = scan(c.target, so);
    so.deadline = Clock::now() + c.deadline;
    Clock::time_point start = Clock::now();
    Tree async = scan_through(engine, c.target, so);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(async.agent.reachable);
    if (c.target.port == full.port()) {
      EXPECT_TRUE(async.agent.error.starts_with("connect 127.0.0.1:")) << async.agent.error;
    }
    // The time-outs' texts name the time each request had, which the deadline cut.
    if (!(sync.out_of_time && sync.agent.error.starts_with("deadline ("))) {
      expect_same_tree(sync, async);
    } else {
      EXPECT_TRUE(async.out_of_time);
      EXPECT_TRUE(async.agent.error.starts_with("deadline (reply: time-out after"))
          << async.agent.error;
      EXPECT_EQ(async.host.os.error, "deadline");
    }
  }
}

// Collects the trees of many scans.
struct Trees {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Tree> trees;
  std::function<void(Tree)> sink() {
    return [this](Tree t) {
      std::lock_guard<std::mutex> lock(mu);
      trees.push_back(std::move(t));
      cv.notify_all();
    };
  }
  bool wait(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kGenerous, [&] { return trees.size() >= n; });
  }
};

TEST(ClientScanAsync, SilentTargetsDoNotHoldUpALiveAgent) {
  constexpr int kSilent = 300;
  e2e::raise_fd_limit(4 * kSilent);
  e2e::BlackHoles holes(kSilent);
  ASSERT_EQ(holes.ports().size(), static_cast<size_t>(kSilent));
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ScanEngine engine(1);
  ScanOptions silent;
  silent.timeout = std::chrono::minutes(5);  // they stay in flight until cancelled
  silent.deadline = Clock::now() + std::chrono::minutes(5);
  int threads_before = e2e::threads_of_this_process();
  Trees holed;
  std::vector<std::shared_ptr<ScanHandle>> handles;
  for (int port : holes.ports()) handles.push_back(scan_async(engine, local(port), silent, holed.sink()));
  ASSERT_EQ(engine.scans(), static_cast<size_t>(kSilent));

  // The live agent's scan finishes while every silent one still waits.
  Tree live = scan_through(engine, local(sys.port()), ScanOptions{});
  ASSERT_TRUE(live.agent.reachable) << live.agent.error;
  EXPECT_FALSE(live.out_of_time);
  EXPECT_TRUE(live.driver.up);
  EXPECT_EQ(live.adapters.size(), 2u);
  Tree sync = scan(local(sys.port()));
  expect_same_tree(sync, live);
  EXPECT_EQ(engine.scans(), static_cast<size_t>(kSilent));
  {
    std::lock_guard<std::mutex> lock(holed.mu);
    EXPECT_TRUE(holed.trees.empty());
  }
  // No thread for any of them (the look-up thread is not needed for addresses).
  EXPECT_LE(e2e::threads_of_this_process(), threads_before + 1);

  for (auto& h : handles) h->cancel();
  ASSERT_TRUE(holed.wait(kSilent));
  std::lock_guard<std::mutex> lock(holed.mu);
  ASSERT_EQ(holed.trees.size(), static_cast<size_t>(kSilent));
  for (const Tree& t : holed.trees) {
    EXPECT_FALSE(t.agent.reachable);
    EXPECT_TRUE(t.out_of_time);
    EXPECT_TRUE(t.agent.error.starts_with("deadline (reply: time-out after")) << t.agent.error;
    EXPECT_EQ(t.requests, 1u);
  }
  EXPECT_EQ(engine.scans(), 0u);
}

// A slow agent and a deadline in the middle of the scan: what is left is skipped, and the
// agent is not taken as lost.
TEST(ClientScanAsync, DeadlineSkipsWhatIsLeft) {
  fake::Agent slow([](const std::string& req) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (req == "REV") return fake::text("3.3 Build 40");
    return fake::text("1");
  });
  ScanEngine engine;
  ScanOptions so;
  so.many = false;
  so.deadline = Clock::now() + std::chrono::milliseconds(300);
  Tree t = scan_through(engine, local(slow.port()), so);
  ASSERT_TRUE(t.agent.reachable);
  int skipped = 0;
  for (auto& [path, v] : scantest::values(t))
    skipped += v["status"] == "skipped" && v["error"] == "deadline";
  EXPECT_GT(skipped, 0);
  EXPECT_TRUE(t.agent.error.empty()) << "a deadline is not a lost agent: " << t.agent.error;
  EXPECT_TRUE(t.out_of_time);
  EXPECT_GT(t.requests, 1u);
}

// Cancelled once the levels have begun: the request in flight ends as at the deadline, the
// rest is skipped, and the agent is not taken as lost.
TEST(ClientScanAsync, CancelInTheMiddle) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::promise<void> hanging;
  std::atomic<bool> once{false};
  fake::Agent agent([&](const std::string& req) {
    if (req.find(".3.2.1.2.1") != std::string::npos) {  // the second adapter's name
      if (!once.exchange(true)) hanging.set_value();
      return fake::hang();
    }
    return fake::text(sys.req(req));
  });
  ScanOptions so;
  so.many = false;
  so.timeout = std::chrono::minutes(5);
  ScanEngine engine;
  auto promise = std::make_shared<std::promise<Tree>>();
  std::future<Tree> result = promise->get_future();
  std::atomic<int> calls{0};
  std::shared_ptr<ScanHandle> handle =
      scan_async(engine, local(agent.port()), so, [promise, &calls](Tree t) {
        ++calls;
        promise->set_value(std::move(t));
      });
  ASSERT_EQ(hanging.get_future().wait_for(kGenerous), std::future_status::ready);
  Clock::time_point cancelled = Clock::now();
  handle->cancel();
  ASSERT_EQ(result.wait_for(kGenerous), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(10));
  Tree t = result.get();
  EXPECT_TRUE(t.agent.reachable);
  EXPECT_TRUE(t.out_of_time);
  EXPECT_TRUE(t.agent.error.empty()) << "a cancel is not a lost agent: " << t.agent.error;
  ASSERT_EQ(t.adapters.size(), 2u);
  EXPECT_TRUE(t.adapters[0].name.ok());
  EXPECT_EQ(t.adapters[1].name.status, ValueStatus::failed);
  EXPECT_EQ(t.adapters[1].name.error, "deadline (reply: time-out after 300000 ms)");
  EXPECT_EQ(t.nodes.at(0).wwn.error, "deadline");
  EXPECT_EQ(t.events.size.error, "deadline");
  handle->cancel();  // ended: nothing more
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine.scans(), 0u);
}

// An engine ended with scans in flight ends them as cancelled, each with its tree.
TEST(ClientScanAsync, AnEngineEndsItsScansFirst) {
  e2e::BlackHoles holes(20);
  ASSERT_EQ(holes.ports().size(), 20u);
  Trees trees;
  {
    ScanEngine engine(2);
    ScanOptions so;
    so.timeout = std::chrono::minutes(5);
    for (int port : holes.ports()) scan_async(engine, local(port), so, trees.sink());
  }
  std::lock_guard<std::mutex> lock(trees.mu);
  ASSERT_EQ(trees.trees.size(), 20u);
  for (const Tree& t : trees.trees) EXPECT_TRUE(t.out_of_time) << t.agent.error;
}

// Each scan runs on one of the engine's loops, the loops taken in turn: six scans on three
// loops end two to a thread.
TEST(ClientScanAsync, TheLoopsTakeTheScansInTurn) {
  e2e::BlackHoles holes(6);
  ASSERT_EQ(holes.ports().size(), 6u);
  std::mutex mu;
  std::map<std::thread::id, int> ended_on;
  {
    ScanEngine engine(3);
    ScanOptions so;
    so.timeout = std::chrono::milliseconds(200);
    for (int port : holes.ports())
      scan_async(engine, local(port), so, [&](Tree) {
        std::lock_guard<std::mutex> lock(mu);
        ++ended_on[std::this_thread::get_id()];
      });
  }
  ASSERT_EQ(ended_on.size(), 3u);
  for (const auto& [thread, scans] : ended_on) EXPECT_EQ(scans, 2);
  EXPECT_EQ(ended_on.count(std::this_thread::get_id()), 0u);
}

}  // namespace
