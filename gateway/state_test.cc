// Per-target state: the turn of a target's probes passed in order, withdrawn by those who give
// up; the summary of the newest scan wins whatever order scans end in, and a target's state is
// found without being made.
#include "gateway/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavgate {
namespace {

ScanSummary begun_at(Clock::time_point t, ScanBy by) {
  ScanSummary s;
  s.begun = t;
  s.by = by;
  return s;
}

TEST(ProbeTurn, PassesInOrderToThoseStillWaiting) {
  ProbeTurn turn;
  std::vector<std::string> calls;
  auto asker = [&calls](std::string name) {
    return [&calls, name](bool granted) { calls.push_back(name + (granted ? " yes" : " no")); };
  };
  uint64_t a = turn.ask(asker("a"));
  EXPECT_EQ(calls, std::vector<std::string>{"a yes"});  // free: at once
  uint64_t b = turn.ask(asker("b"));
  turn.ask(asker("c"));
  uint64_t d = turn.ask(asker("d"));
  EXPECT_EQ(calls.size(), 1u);
  turn.withdraw(b);
  turn.withdraw(b);  // once only
  turn.withdraw(a);  // had its turn: nothing
  turn.give_back();  // to c, the longest waiting
  turn.withdraw(d);
  turn.give_back();  // nobody waits: free again
  turn.ask(asker("e"));
  EXPECT_EQ(calls, (std::vector<std::string>{"a yes", "b no", "c yes", "d no", "e yes"}));
}

TEST(TargetState, TheNewestScanWins) {
  TargetState st;
  EXPECT_FALSE(st.scan());
  Clock::time_point t0 = Clock::now();
  st.set_scan(begun_at(t0 + std::chrono::seconds(2), ScanBy::probe));
  // A slower scan that began before ends after it: its older view is dropped.
  st.set_scan(begun_at(t0, ScanBy::refresh));
  ASSERT_TRUE(st.scan());
  EXPECT_EQ(st.scan()->by, ScanBy::probe);
  st.set_scan(begun_at(t0 + std::chrono::seconds(3), ScanBy::tree));
  EXPECT_EQ(st.scan()->by, ScanBy::tree);
}

TEST(TargetStates, FindDoesNotMake) {
  TargetStates states;
  EXPECT_EQ(states.find("127.0.0.1:5678"), nullptr);
  std::shared_ptr<TargetState> made = states.get("127.0.0.1:5678");
  EXPECT_EQ(states.find("127.0.0.1:5678"), made);
  EXPECT_EQ(states.get("127.0.0.1:5678"), made);
  EXPECT_FALSE(states.last("127.0.0.1:5678"));
}

}  // namespace
}  // namespace kavgate
