// Checks the end-to-end support itself: processes, output capture, exit codes.
#include <gtest/gtest.h>

#include "tests/support/e2e.h"

TEST(Support, RunsProcessesAndCapturesOutput) {
  auto r = e2e::run({"/bin/sh", "-c", "echo hello; echo oops >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(Support, TempDirWritesAndReads) {
  e2e::TempDir d;
  d.write("a.txt", std::string("x\0y", 3));
  EXPECT_EQ(d.read("a.txt"), std::string("x\0y", 3));
}
