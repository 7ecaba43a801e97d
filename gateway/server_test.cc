// The probe's time limit from --timeout and the scraper's X-Prometheus-Scrape-Timeout-Seconds;
// the scan engine's threads from the CPUs the process may use.
#include "gateway/server.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace kavgate {
namespace {

TEST(Server, ProbeTimeLimit) {
  struct {
    double option;
    const char* header;
    double limit;
  } cases[] = {
      {10, "", 10},      // no header
      {10, "5", 4.5},    // the scraper's time less half a second
      {10, "10.5", 10},  // exactly the option
      {10, "30", 10},    // larger than the option: the option
      {10, "0.8", 0.3},  // short, still less the offset
      {10, "0.4", 0.2},  // the offset would leave nothing: half the scraper's time
      {2, "abc", 2},     // unreadable: the option
      {2, "5s", 2},     {2, "-1", 2}, {2, "0", 2}, {2, "nan", 2}, {2, "inf", 2},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(probe_timeout(c.option, c.header), c.limit) << c.header;
}

// One thread for each CPU the process may run on (as taskset or a cpuset leave it), at most 8.
TEST(Server, ScanThreadsFollowTheCpusAllowed) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &all)) cpus.push_back(i);
  for (size_t n : {size_t{1}, size_t{2}, size_t{9}}) {
    if (n > cpus.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < n; i++) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(scan_threads(), std::min<unsigned>(n, 8)) << n << " CPUs";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace kavgate
