// A walk of every get row of adapter 0's tree against ifcsim's built-in topology: each
// object answers with a value or its fixed error, none times out or fails in the driver.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/fc_support.h"

namespace {

TEST(Walk, BuiltInTopologyAnswersEveryGetRow) {
  fc::System s;
  ASSERT_TRUE(s.up());
  e2e::RunResult r = e2e::run({e2e::bin("walk_bench"), "list", std::to_string(s.port())});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    rows++;
    size_t arrow = line.find(" => ");
    ASSERT_NE(arrow, std::string::npos) << line;
    std::string reply = line.substr(arrow + 4);
    EXPECT_FALSE(reply.empty()) << line;
    // Only the objects that are not supported yet answer an error.
    if (reply.rfind("Error: ", 0) == 0) {
      EXPECT_EQ(reply.rfind("Error: Not supported yet(", 0), 0u) << line;
    }
  }
  EXPECT_EQ(rows, 134);
}

}  // namespace
