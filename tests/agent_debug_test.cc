// Debug lines of the request server, the built-ins and the activity log, each under its bit.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent_support.h"

namespace {

using agent::Agent;

TEST(Debug, EachBitPrintsItsLines) {
  struct Case {
    const char* bits;
    std::string request;
    std::string want;  // in standard output
    std::string not_want;
  } cases[] = {
      {"0x40", "REV", "REV(1) 3.3 Build 40\n", ""},
      {"0x20", "ECHO hi", "ECHO(1)  hi\n", ""},
      {"0x80", "STATS REV", "STATS(1) REV;0\n", ""},
      {"0x400", "CONFIG", "CONFIG(1) Up since;", ""},
      {"0x800", "BOGUS", "INVMSG(1): BOGUS\n", ""},
      {"0x8 -lf 0x10", "BOGUS", " - INVMSG(1): BOGUS\n", ""},
      {"0x4", "LOGREAD 1 2", "string2toks(000) LOGREAD\nstring2toks(001) 1\nstring2toks(002) 2\n",
       ""},
      {"0x1000000", "LOGSIZE", "LOGSIZE(1) LOGSIZE\n", "LOGREPLY()"},
      {"0x2000000", "LOGSIZE x", "LOGREPLY() Error: syntax\n", "LOGSIZE(1)"},
      {"0x40000000", "REV\r\nX", "**** got zero in message!! (3/6):'REV'\n", ""},
      {"0x40000000", "REV",
       "Waiting for incoming message on socket...\n... got incoming message.\n.0\n"
       "... got message (3):'REV'\n",
       ""},
      {"0x20", "ECHO" + std::string(5000, 'x'), "SHUTDOWN - received data!\n", ""},
      {"0x20", "ECHO x", "ECHO(1)  x\n", "SHUTDOWN"},
      {"0x1", "REV", "copt() Rev=3.3 Build 40\n", "REV(1)"},
  };
  for (const auto& c : cases) {
    std::string bits = c.bits, flags = "0";
    if (size_t at = bits.find(" -lf "); at != std::string::npos)
      flags = bits.substr(at + 5), bits.resize(at);
    Agent a({"-d", bits, "-lf", flags});
    ASSERT_TRUE(a.up());
    a.req(c.request);
    EXPECT_EQ(a.halt(), 0);
    std::string out = a.proc().out();
    EXPECT_NE(out.find(c.want), std::string::npos) << c.bits << "\n" << out;
    if (!c.not_want.empty()) {
      EXPECT_EQ(out.find(c.not_want), std::string::npos) << c.bits << "\n" << out;
    }
  }
}

TEST(Debug, HexDumpOfTheRequestAndItsText) {
  Agent a({"-d", "0x10"});
  ASSERT_TRUE(a.up());
  a.req("REV\r\n");
  EXPECT_EQ(a.halt(), 0);
  std::string out = a.proc().out();
  // The dump shows the buffer as received and terminated: the CR became the zero byte.
  EXPECT_NE(out.find("\nkavond: read 5 bytes\n====="), std::string::npos) << out;
  EXPECT_NE(out.find(": 52 45 56 00 0a "), std::string::npos) << out;
  EXPECT_NE(out.find("\nREV====================\n"), std::string::npos) << out;
}

TEST(Debug, ConfigurationLinesAndSilentClientTrace) {
  e2e::TempDir d;
  // A window of one second: with 0 the single look may come before the REV arrives.
  d.write("k.conf", "RecvTimeOut 1\nLogFlags 0\n");
  Agent a({"-d", "0x40000002", "-c", d.file("k.conf")});
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());  // connects and goes away without a word
  close(fd);
  EXPECT_EQ(a.req("REV"), "3.3 Build 40");
  EXPECT_EQ(a.halt(), 0);
  std::string out = a.proc().out();
  EXPECT_NE(out.find("conf() RecvTimeOut=1\nconf() LogFlags=0\n"), std::string::npos) << out;
  // One socket for every address: IPv6 taking IPv4 peers too, or IPv4 on a host without IPv6.
  EXPECT_TRUE(out.find("creating: socket(0xA, 0x1, 0x0)\n") != std::string::npos ||
              out.find("creating: socket(0x2, 0x1, 0x0)\n") != std::string::npos)
      << out;
  EXPECT_NE(out.find("Waiting for incoming message on socket...\n"), std::string::npos);
  EXPECT_NE(out.find("kavond: recv() 0 bytes\n"), std::string::npos);  // the start-up probe
}

}  // namespace
