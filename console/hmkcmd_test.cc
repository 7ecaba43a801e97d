// Unit tests of the command interpreter: the tokenizer's separators, quotes
// and limit, the command table's order, the help list, argument handling of
// the dispatch and the refusals of the numbered commands.
#include "console/hmkcmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/hmkconn.h"
#include "console/hmkdisp.h"
#include "console/hmkmore.h"

namespace {

std::vector<std::string> toks(std::string line, int max = 32) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  char* t[32];
  int n = str2toks(buf.data(), t, max);
  return std::vector<std::string>(t, t + n);
}

TEST(Str2toks, SplitsQuotesAndLimits) {
  struct Case {
    std::string line;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"adap 0 port 0\n", 32, {"adap", "0", "port", "0"}},
      {"  \t adap\t\t0 \r\n", 32, {"adap", "0"}},
      {"a,b;c|d\n", 32, {"a,b;c|d"}},  // only blank, tab, CR, LF separate
      {"connect \"my host\" x\n", 32, {"connect", "my host", "x"}},
      {"\"ab\"cd\n", 32, {"ab", "cd"}},         // the next character starts afresh
      {"ab\"cd\" x\n", 32, {"ab\"cd\"", "x"}},  // a quote inside a token is ordinary
      {"x \"\" y\n", 32, {"x", "", "y"}},       // empty quotes: empty token
      {"x \"open quote y z\n", 32, {"x", "open quote y z\n"}},  // unclosed: the rest of the line
      {"x \"a\tb\r\n\" y\n", 32, {"x", "a\tb\r\n", "y"}},       // separators inside quotes
      {"a b c d e\n", 3, {"a", "b", "c"}},
      {"", 32, {}},
      {"\n", 32, {}},
      {"   \n", 32, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(toks(c.line, c.max), c.want) << c.line;
}

TEST(Str2toks, At32TokensTheRestIsIgnored) {
  std::string line;
  for (int i = 0; i < 40; i++) {
    line += 'w';
    line += std::to_string(i);
    line += ' ';
  }
  auto t = toks(line);
  ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(t.back(), "w31");
}

TEST(CmdTable, SixteenCommandsInOrder) {
  std::vector<std::string> names;
  for (const CmdEntry* c = cmds; c->name; c++) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"connect", "scan", "host", "adaps", "adap", "port",
                                             "conn", "node", "scsi", "remotes", "lines", "debug",
                                             "ver", "man", "help", "exit"}));
}

TEST(Dispatch, HelpListAndArguments) {
  char help[] = "help";
  char* t1[] = {help};
  testing::internal::CaptureStdout();
  hmkDispatch(t1, 1);
  std::string out = testing::internal::GetCapturedStdout();
  // The argument of connect may be left out: the current target again.
  EXPECT_EQ(out.rfind("\nconnect [host[:port]]  -connect to [target]\n", 0), 0u);
  EXPECT_NE(out.find("\nscan                   -scan target configuration\n"), std::string::npos);
  EXPECT_NE(out.find("\ndebug [flags]          -set debug flags\n"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 17);

  // A command's argument is whatever the next token is; a missing one ends the list.
  char lines[] = "lines", seven[] = "7", bogus[] = "bogus", ver[] = "ver", debugw[] = "debug";
  char* t2[] = {lines, seven, bogus, ver};
  testing::internal::CaptureStdout();
  hmkDispatch(t2, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Undefined input: bogus. Try \"help\".\n");
  EXPECT_EQ(hmkLines, 7);
  char* t3[] = {lines, ver, debugw};
  testing::internal::CaptureStdout();
  hmkDispatch(t3, 3);
  // "ver" is taken as the argument and refused: it is no number.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lines [max]            -set console [num] lines\ncmd \"debug\" needs argument\n");
  EXPECT_EQ(hmkLines, 7);
  hmkLines = 24;
}

// Each numeric argument is read whole: anything else is refused with the
// command's line of the help list and counts as a failure; nothing changes.
TEST(Dispatch, NumbersAreCheckedWhole) {
  const std::map<std::string, std::string> usage = {
      {"adap", "adap [num]             -target adapter [num] info\n"},
      {"port", "port [num]             -target port [num] info\n"},
      {"conn", "conn [num]             -target connector [num] info\n"},
      {"node", "node [num]             -target node [num] info\n"},
      {"scsi", "scsi [num]             -target node [num] scsi info\n"},
      {"remotes", "remotes [num]          -target node [num] remotes info\n"},
      {"lines", "lines [max]            -set console [num] lines\n"},
      {"debug", "debug [flags]          -set debug flags\n"},
  };
  hmkLines = 24;
  debug = 0;
  for (const char* bad : {"x", "", "12ab", "0x", "08", " 1", "1 ", "--1", "scan"}) {
    for (const auto& [cmd, line] : usage) {
      std::string c = cmd, a = bad;
      char* t[] = {c.data(), a.data()};
      hmkFailed = 0;
      testing::internal::CaptureStdout();
      hmkDispatch(t, 2);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), line) << cmd << " '" << bad << "'";
      EXPECT_EQ(hmkFailed, 1) << cmd << " '" << bad << "'";
    }
  }
  EXPECT_EQ(hmkLines, 24);
  EXPECT_EQ(debug, 0u);

  // The page length is a number from 0 (no pauses) on, the debug word fits 32 bits.
  struct Case {
    const char* cmd;
    const char* arg;
    bool refused;
  } cases[] = {
      {"lines", "0", false},          {"lines", "-3", true},         {"lines", "0x10", false},
      {"lines", "010", false},        {"lines", "3000000000", true}, {"debug", "0xffffffff", false},
      {"debug", "0x100000000", true}, {"debug", "-1", true},         {"debug", "0", false},
  };
  for (const auto& k : cases) {
    std::string c = k.cmd, a = k.arg;
    char* t[] = {c.data(), a.data()};
    hmkFailed = 0;
    testing::internal::CaptureStdout();
    hmkDispatch(t, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.refused ? usage.at(k.cmd) : "")
        << k.cmd << " " << k.arg;
    EXPECT_EQ(hmkFailed, k.refused ? 1 : 0) << k.cmd << " " << k.arg;
  }
  EXPECT_EQ(hmkLines, 8);  // "lines 010" is octal
  EXPECT_EQ(debug, 0u);
  char connect[] = "connect";
  char* t[] = {connect};
  hmkFailed = 0;
  testing::internal::CaptureStdout();
  hmkDispatch(t, 1);  // no target yet: nothing to connect to again
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmd \"connect\" needs argument\n");
  EXPECT_EQ(hmkFailed, 1);
  debug = 0;
  hmkLines = 24;
  hmkFailed = 0;
}

TEST(Dispatch, StaleRecordRefusesNumberedCommands) {
  char adap[] = "adap", zero[] = "0", hostw[] = "host", adaps[] = "adaps";
  char* t[] = {adap, zero, hostw, adaps};
  testing::internal::CaptureStdout();
  hmkDispatch(t, 4);
  const std::string stale = " Error 3: stale system data - re\"scan\" needed\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), stale + stale + stale);
}

TEST(Dispatch, NumbersBeyondTheAdaptersAreRefused) {
  rescan = 0;
  adapCount = 2;
  const std::string exceeds = " Error 4: argument exceeds available.\n";
  for (const char* num : {"2", "-1", "4294967295", "4294967296", "0x100000001", "99999999999999"}) {
    for (const char* cmd : {"adap", "port", "conn", "node", "scsi", "remotes"}) {
      std::string c = cmd, n = num;
      char* t[] = {c.data(), n.data()};
      testing::internal::CaptureStdout();
      hmkDispatch(t, 2);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), exceeds) << cmd << " " << num;
    }
  }
  rescan = 1;
  adapCount = 0;
}

}  // namespace
