#include "snmp/cache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kavsnmp {
namespace {

using std::chrono::milliseconds;
using Clock = TreeCache::Clock;

// An agent that takes connections into its backlog and never answers: a scan of it lasts
// its whole budget.
class SilentAgent {
 public:
  SilentAgent() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::listen(fd_, 64) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  ~SilentAgent() {
    if (fd_ >= 0) ::close(fd_);
  }
  kavclient::Target target() const {
    kavclient::Target t;
    std::string why;
    EXPECT_TRUE(kavclient::parse_target("127.0.0.1:" + std::to_string(port_), &t, &why)) << why;
    return t;
  }
  bool ok() const { return port_ != 0; }

 private:
  int fd_;
  int port_ = 0;
};

CacheOptions options(milliseconds budget, milliseconds lifetime, milliseconds refresh) {
  CacheOptions o;
  o.budget = budget;
  o.lifetime = lifetime;
  o.refresh = refresh;
  return o;
}

TEST(TreeCache, NothingToRefreshWithoutAWindowAScanOrARecentRequest) {
  SilentAgent agent;
  ASSERT_TRUE(agent.ok());
  TreeCache off(agent.target(), options(milliseconds(20), milliseconds(5000), milliseconds(0)));
  off.view();
  EXPECT_FALSE(off.refresh_at());
  EXPECT_FALSE(off.refresh());

  TreeCache on(agent.target(), options(milliseconds(20), milliseconds(5000), milliseconds(60000)));
  EXPECT_FALSE(on.refresh_at());  // never scanned, never asked
  on.view();
  EXPECT_EQ(on.scans(), 1u);
  EXPECT_FALSE(on.reachable());
  ASSERT_TRUE(on.refresh_at());
  EXPECT_FALSE(on.refresh());  // not yet: the view is fresh
  EXPECT_EQ(on.scans(), 1u);

  // A window shorter than the lifetime: by the time of the refresh nobody has asked.
  TreeCache brief(agent.target(),
                  options(milliseconds(20), milliseconds(5000), milliseconds(1000)));
  brief.view();
  EXPECT_FALSE(brief.refresh_at());
}

TEST(TreeCache, TheRefreshComesAheadOfTheExpiryByTheScansTimeAtMostHalfTheLifetime) {
  SilentAgent agent;
  ASSERT_TRUE(agent.ok());
  // Each scan of the silent agent lasts its budget, 200 ms of a 300 ms lifetime: the
  // refresh comes half a lifetime after the scan's end, not 100 ms after.
  const milliseconds budget(200), lifetime(300);
  TreeCache cache(agent.target(), options(budget, lifetime, milliseconds(60000)));
  Clock::time_point before = Clock::now();
  cache.view();
  Clock::time_point after = Clock::now();
  auto at = cache.refresh_at();
  ASSERT_TRUE(at);
  // The scan ended just before view() returned (what is left is building an empty view).
  EXPECT_GE(*at, before + budget + lifetime / 2 - milliseconds(10));
  EXPECT_GE(*at - after, lifetime / 2 - milliseconds(25));  // not lifetime - budget: 100 ms
  EXPECT_LE(*at, after + lifetime / 2);
  // Once it has come, a refresh scans: the request path did not.
  while (Clock::now() < *at) std::this_thread::sleep_until(*at);
  EXPECT_TRUE(cache.refresh());
  EXPECT_EQ(cache.scans(), 2u);
  cache.view();  // fresh: no scan of its own
  EXPECT_EQ(cache.scans(), 2u);
  // After a set the next request scans, refresh or not.
  cache.invalidate();
  cache.view();
  EXPECT_EQ(cache.scans(), 3u);
}

}  // namespace
}  // namespace kavsnmp
