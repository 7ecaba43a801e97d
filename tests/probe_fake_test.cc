// zulprobe against a fake agent: its lines, failures and exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <regex>
#include <string>

#include "tests/console_fake_agent.h"
#include "tests/support/e2e.h"
#include "tests/support/terminal.h"

namespace {

// What the resolver itself says about a name (the text depends on the machine's
// resolver set-up).
std::string resolverError(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, "1", &hints, &res);
  if (res) freeaddrinfo(res);
  return std::string("Error: ") + gai_strerror(rc);
}
const std::string usage =
    "\nusage:\n   zulprobe [options] hostname\n"
    "options:\n"
    "  -p [port]   -set port #\n"
    "  -d [flags]  -set debug flags\n"
    "  -s          -loop forever\n"
    "  -v          -verbose\n"
    "\n";

e2e::RunResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), e2e::bin("zulprobe"));
  return e2e::run(args);
}

TEST(Probe, ThreeExchangesByName) {
  fake::Agent agent(fake::objects({}));
  std::string p = std::to_string(agent.port());
  auto r = probe({"-p", p, "-d", "0x18", "localhost"});
  EXPECT_EQ(r.status, 0);
  // Ticks are never negative; the last line sums the three times up.
  const std::string who = "zulprobe localhost:" + p + " \\(127\\.0\\.0\\.1\\) ";
  std::string seq =
      "Echo: cmp=0 buf=0123456789ABCDEF\n(?:ZUL version=3\\.3 Build 40\n)?Time: start=\\d+  "
      "end=\\d+\n" +
      who + "seq=";
  std::regex want("^\nTrying localhost:" + p + " \\(127\\.0\\.0\\.1\\)\\.\\.\\.\\.\n\n" +  //
                  seq + "0, time=(\\d+)ms\n" + seq + "1, time=(\\d+)ms\n" + seq +
                  "2, time=(\\d+)ms\n" + who +
                  "rounds=3, min/avg/max=(\\d+)/(\\d+)/(\\d+)ms\n\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, want)) << r.out;
  std::vector<long> t = {std::stol(m[1]), std::stol(m[2]), std::stol(m[3])};
  EXPECT_EQ(std::stol(m[4]), *std::min_element(t.begin(), t.end()));
  EXPECT_EQ(std::stol(m[5]), std::lround((t[0] + t[1] + t[2]) / 3.0)) << r.out;
  EXPECT_EQ(std::stol(m[6]), *std::max_element(t.begin(), t.end()));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'Z'), 1) << "one revision line";
  auto reqs = agent.requests();
  EXPECT_EQ(reqs, (std::vector<std::string>{"ECHO0123456789ABCDEF", "REV", "ECHO0123456789ABCDEF",
                                            "ECHO0123456789ABCDEF"}));
}

TEST(Probe, DottedAddressFailedRevisionAndCompare) {
  // The first echo is answered, the revision is not, the second echo is wrong.
  std::atomic<int> echoes{0};
  fake::Agent agent([&](const std::string& req) {
    if (req == "REV") return fake::closeNoReply();
    return ++echoes == 1 ? fake::text(req.substr(4)) : fake::text("0123456789ABCDEF\n");
  });
  std::string p = std::to_string(agent.port());
  auto r = probe({"-p", p, "-s", "127.0.0.1"});
  EXPECT_EQ(r.status, 1);
  std::regex want("^\nTrying 127\\.0\\.0\\.1:" + p + "\\.\\.\\.\\.\n\nZUL version=\\?\\?\\?\n" +
                  "zulprobe 127\\.0\\.0\\.1:" + p +
                  " seq=0, time=\\d+ms\nCompare Error \\d+: [^\n]*\n\n$");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
}

// The agent's revision text is shown with its control characters escaped on a terminal,
// as it came into a pipe.
TEST(Probe, RevisionEscapedOnATerminal) {
  fake::Agent agent([](const std::string& req) {
    return req == "REV" ? fake::text("3.3\x1b]0;owned\x07") : fake::text(req.substr(4));
  });
  const std::string target = "localhost:" + std::to_string(agent.port());
  e2e::Terminal t({e2e::bin("zulprobe"), target}, {});
  EXPECT_EQ(t.wait(60000), 0) << t.output();  // three rounds a second apart
  EXPECT_NE(t.output().find("ZUL version=3.3\\x1B]0;owned\\x07\r\n"), std::string::npos)
      << t.output();
  auto r = probe({target});
  EXPECT_NE(r.out.find("ZUL version=3.3\x1b]0;owned\x07\n"), std::string::npos) << r.out;
}

TEST(Probe, Failures) {
  int gone;
  {
    fake::Agent agent([](const std::string&) { return fake::closeNoReply(); });
    gone = agent.port();
    auto r = probe({"-p", std::to_string(gone), "localhost"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\nReceived 0 Error \\d+: [^\n]*\n\n$")))
        << r.out;
  }
  auto r = probe({"-p", std::to_string(gone), "-d", "1", "localhost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\nSocket: sfd=[0-9a-f]+ connect=-1\n"
                                                  "Connect Error 111: Connection refused\n\n$")))
      << r.out;
  // A failed look-up ends with the resolver's own code and text (never "Error 0: Success").
  for (const char* name : {"no-such-host.invalid", "-v", "-h"}) {  // the last word is the host
    r = probe({name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gethostbyname(" + std::string(name) + ") " + resolverError(name) + "\n\n");
  }
  // A dotted address without a reverse entry is tried as it stands.
  r = probe({"-p", std::to_string(gone), "127.0.0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nTrying 127.0.0.5:" + std::to_string(gone) +
                       "....\n\nConnect Error 111: Connection refused\n\n");
}

// The host word is a target as the other clients take it: a port in it wins over -p; IPv6
// in brackets with or without a port, or bare.
TEST(Probe, TargetForms) {
  fake::Agent agent(fake::objects({}));
  fake::Agent agent6(fake::objects({}), fake::Agent::V6);
  const std::string p = std::to_string(agent.port()), p6 = std::to_string(agent6.port());
  struct Case {
    std::vector<std::string> args;
    std::string trying;
  } cases[] = {
      {{"localhost:" + p}, "localhost:" + p + " (127.0.0.1)"},
      {{"-p", "1", "localhost:" + p}, "localhost:" + p + " (127.0.0.1)"},
      {{"127.0.0.1:" + p}, "127.0.0.1:" + p},
      {{"[::1]:" + p6}, "::1:" + p6 + " (::1)"},
      {{"-p", p6, "[::1]"}, "::1:" + p6 + " (::1)"},
  };
  for (const auto& c : cases) {
    auto r = probe(c.args);
    EXPECT_EQ(r.status, 0) << c.trying << r.out;
    EXPECT_EQ(r.out.rfind("\nTrying " + c.trying + "....\n\nZUL version=3.3 Build 40\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("zulprobe " + c.trying + " rounds=3, min/avg/max="), std::string::npos)
        << r.out;
  }
  for (const char* bad : {"localhost:0", "localhost:70000", "localhost:x", "[::1", "[::1]x"}) {
    auto r = probe({bad});
    EXPECT_EQ(r.status, 0) << bad;
    EXPECT_EQ(r.out, usage) << bad;
  }
}

// A number option is read whole and within its range, else refused with its usage line.
TEST(Probe, NumbersAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-p", "abc", "localhost"}, "  -p [port]   -set port #\n"},
      {{"-p", "", "localhost"}, "  -p [port]   -set port #\n"},
      {{"-p", "0", "localhost"}, "  -p [port]   -set port #\n"},
      {{"-p", "70000", "localhost"}, "  -p [port]   -set port #\n"},
      {{"-p", "56x", "localhost"}, "  -p [port]   -set port #\n"},
      {{"-p", "localhost"}, "  -p [port]   -set port #\n"},  // the host taken as the value
      {{"-d", "x", "localhost"}, "  -d [flags]  -set debug flags\n"},
      {{"-d", "0x100000000", "localhost"}, "  -d [flags]  -set debug flags\n"},
  };
  for (const auto& c : cases) {
    auto r = probe(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, c.line) << c.args[1];
  }
}

TEST(Probe, Usage) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "No hostname specified.\n" + usage},
      {{"-p", "5678"}, "No hostname specified.\n" + usage},
      {{"-x", "localhost"}, usage},
      {{"localhost", "localhost"}, usage},
      {{std::string(128, 'h')}, usage},
      {{"--help"}, usage},
      {{"-p", "5678", "--help", "localhost"}, usage},
  };
  for (const auto& c : cases) {
    auto r = probe(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want);
  }
}

}  // namespace
