#include "snmp/cmdline.h"

#include <gtest/gtest.h>

namespace kavsnmp {
namespace {

TEST(Cmdline, DefaultsAndEachSwitch) {
  Options o;
  std::string why;
  ASSERT_TRUE(parse_options({}, &o, &why)) << why;
  EXPECT_EQ(o.agent.text(), "localhost:5678");
  EXPECT_EQ(o.budget.count(), 800);
  EXPECT_EQ(o.cache.count(), 5000);
  EXPECT_EQ(o.ping_seconds, 5);
  EXPECT_EQ(o.parallel, 4u);
  EXPECT_EQ(o.refresh.count(), 0);

  Options p;
  ASSERT_TRUE(parse_options({"-a", "[::1]:5679", "-x", "/run/agentx", "-t", "1.5", "--cache",
                             "0", "--ping", "2", "-P", "1", "--cache", "7", "-r", "60"},
                            &p, &why))
      << why;
  EXPECT_EQ(p.agent.text(), "[::1]:5679");
  EXPECT_EQ(p.agentx_socket, "/run/agentx");
  EXPECT_EQ(p.budget.count(), 1500);
  EXPECT_EQ(p.cache.count(), 7000);  // the last one wins
  EXPECT_EQ(p.ping_seconds, 2);
  EXPECT_EQ(p.parallel, 1u);
  EXPECT_EQ(p.refresh.count(), 60000);
}

TEST(Cmdline, UsageErrorsNameTheirText) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const Case cases[] = {
      {{"--frob"}, "unknown option \"--frob\""},
      {{"--agent"}, "--agent needs a value"},
      {{"-t", "0"}, "timeout \"0\" is not a number of seconds above 0"},
      {{"-t", "x"}, "timeout \"x\" is not a number of seconds above 0"},
      {{"-c", "-1"}, "cache \"-1\" is not a number of seconds"},
      {{"-p", "0"}, "ping \"0\" is not a number of seconds from 1 to 3600"},
      {{"-P", "9"}, "parallel \"9\" is not a number from 1 to 8"},
      {{"--refresh", "-2"}, "refresh \"-2\" is not a number of seconds"},
      {{"--refresh", "30", "--cache", "0"}, "--refresh needs a --cache above 0"},
      {{"-a", "host:0"}, "port \"0\" in \"host:0\" is not a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string why;
    EXPECT_FALSE(parse_options(c.args, &o, &why)) << c.args[0];
    EXPECT_EQ(why, c.why) << c.args[0];
  }
}

}  // namespace
}  // namespace kavsnmp
