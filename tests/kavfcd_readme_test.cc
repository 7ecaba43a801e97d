// The README's mapping table is the one in the code, as kavfcd --mapping prints it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e.h"

namespace {

TEST(KavfcdReadme, MappingTableIsTheCodes) {
  const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
  const std::string begin = "<!-- kavfcd --mapping -->\n", end = "<!-- end of kavfcd --mapping -->";
  size_t b = readme.find(begin), e = readme.find(end);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  e2e::RunResult r = e2e::run({e2e::bin("kavfcd"), "--mapping"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(readme.substr(b + begin.size(), e - b - begin.size()), r.out);
  EXPECT_NE(r.out.find("| `FCPH_GET_PORT_SPEED_REQ` | fc_host/speed"), std::string::npos);
}

}  // namespace
