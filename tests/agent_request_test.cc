// The request server and the built-in requests through real sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/agent_support.h"

namespace {

using agent::Agent;
using namespace std::string_literals;

const std::string kFreshStats =
    "GET;0;GET(htmls);0;GET(images);0;GET(java);0;GET(other);0;GET(errors);0;FCGET ;0;FCSET ;0;"
    "REV;0;ECHO;0;STATS;1;CONFIG;0;LOGSIZE;0;LOGREAD;0;FCGETM ;0;INVMSG;0";

TEST(Request, VerbsArePrefixesAndTheTextEndsAtTheFirstLineEnd) {
  Agent a;
  ASSERT_TRUE(a.up());
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"REV", "3.3 Build 40"},
      {"REVISION", "3.3 Build 40"},
      {"REV\r\nECHO second line", "3.3 Build 40"},
      {"REV\n", "3.3 Build 40"},
      {"ECHO", ""},
      {"ECHO hello", " hello"},
      {"ECHO0123456789ABCDEF", "0123456789ABCDEF"},
      {"ECHOab\0cd"s, "ab"},
      {"ECHOab\rcd", "ab"},
      {"FCGET .1.3.6.1.4.1.32473.3.3.1.0", "Error: FCGET  disabled"},
      {"FCSET .1.3.6.1.4.1.32473.3.5.1.0 1", "Error: FCSET  disabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(a.req(c.request), c.reply) << c.request;
}

TEST(Request, InvalidMessagesGetNoReplyAndAreCounted) {
  Agent a;
  ASSERT_TRUE(a.up());
  const std::string invalid[] = {"rev",   "echo x", "GET/",  "FCGET.1.3", "DEBUG",
                                 "\nREV", "\r",     "HELLO", "STAT"};
  for (const auto& r : invalid) EXPECT_EQ(a.req(r), "") << r;
  EXPECT_EQ(a.req("STATS"), kFreshStats.substr(0, kFreshStats.size() - 1) + "9");
}

TEST(Request, OnlyThe4095BytesOfTheSingleReceiveAreUsed) {
  Agent a;
  ASSERT_TRUE(a.up());
  std::string big = "ECHO" + std::string(5000, 'x');
  EXPECT_EQ(a.req(big), std::string(4091, 'x'));
  std::string exact = "ECHO" + std::string(4091, 'y');
  EXPECT_EQ(a.req(exact), std::string(4091, 'y'));
  // 64 KB of binary bytes: no verb, no reply, and the agent goes on.
  std::string noise;
  for (int i = 0; i < 65536; i++) noise.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  noise[0] = '\x01';
  EXPECT_EQ(a.req(noise), "");
  EXPECT_EQ(a.req("REV"), "3.3 Build 40");
}

TEST(Request, OnlyTheBytesPresentAtTheReceiveCount) {
  // The reply comes long before the window ends: the agent answers what it received
  // without waiting for more; bytes sent after that are not part of the request.
  Agent a({}, "20");
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "ECHOab", 6, 0), 6);
  pollfd p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "no reply before the end of the window";
  send(fd, "cd", 2, MSG_NOSIGNAL);
  EXPECT_EQ(e2e::read_all(fd), "ab");
  close(fd);
}

TEST(Request, SilentClientIsClosedAfterTheWindowAndTheAgentServesOn) {
  Agent a({"-lf", "0x10"});
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(agent::closed_silently(fd, 8000));  // closed by the agent after its window
  close(fd);
  EXPECT_EQ(a.req("STATS INVMSG"), "INVMSG -invalid message");
  EXPECT_EQ(a.req("STATS"),
            "GET;0;GET(htmls);0;GET(images);0;GET(java);0;GET(other);0;GET(errors);0;FCGET ;0;"
            "FCSET ;0;REV;0;ECHO;0;STATS;2;CONFIG;0;LOGSIZE;0;LOGREAD;0;FCGETM ;0;INVMSG;0");
}

TEST(Request, ZeroWindowTakesWhatIsAlreadyThere) {
  Agent a({}, "0");
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(agent::closed_silently(fd, 5000));  // one look, nothing there: closed at once
  close(fd);
  // A request sent with the connection is usually there at the look; either way
  // the agent answers it fully or not at all, and keeps serving.
  std::string r = a.req("REV");
  EXPECT_TRUE(r == "3.3 Build 40" || r.empty()) << r;
  EXPECT_TRUE(a.proc().running());
}

TEST(Request, PeersThatResetOrVanishNeverStopTheAgent) {
  Agent a;
  ASSERT_TRUE(a.up());
  // Every verb whose failed reply once stopped the agent, and a peer that sends nothing.
  const std::string verbs[] = {"REV", "ECHO x", "STATS", "CONFIG", "LOGSIZE", "LOGREAD 0 9", ""};
  for (int i = 0; i < 14; i++) {
    int fd = e2e::connect_tcp(a.port());
    ASSERT_GE(fd, 0);
    const std::string& v = verbs[i % 7];
    if (!v.empty()) send(fd, v.data(), v.size(), MSG_NOSIGNAL);
    struct linger lg = {1, 0};  // close with a reset
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(fd);
  }
  EXPECT_EQ(a.req("REV"), "3.3 Build 40");
  EXPECT_TRUE(a.proc().running());
}

TEST(Request, APeerThatNeverStopsSendingDoesNotHoldTheAgent) {
  Agent a;
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string chunk = "ECHO" + std::string(65536, 'f');
    while (!stop && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a.req("REV"), "3.3 Build 40");
  stop = true;
  shutdown(fd, SHUT_RDWR);
  flood.join();
  close(fd);
}

TEST(Stats, FullAndSingleVerbForms) {
  Agent a;
  ASSERT_TRUE(a.up());
  EXPECT_EQ(a.req("STATS"), kFreshStats);
  a.req("REV");
  a.req("REV");
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"STATS REV", "REV;2"},
      {"STATS STATS", "STATS;3"},
      {"STATS ECHO", "ECHO;0"},
      {"STATS CONFIG", "CONFIG;0"},
      {"STATS GET", "GET -invalid message"},
      {"STATS GET ", "GET;0;GET(htmls);0;GET(images);0;GET(java);0;GET(other);0;GET(errors);0"},
      {"STATS FCGET ", "FCGET ;0"},
      {"STATS FCSET", "FCSET -invalid message"},
      {"STATS LOGREAD", "LOGREAD:nostat"},
      {"STATS LOGSIZE", "LOGSIZE;0;LOGREAD;0"},
      {"STATS INVMSG", "INVMSG -invalid message"},
      {"STATS  REV", " REV -invalid message"},
      {"STATS " + std::string(3000, 'z'), std::string(1023, 'z') + " -invalid message"},
  };
  for (const auto& c : cases) EXPECT_EQ(a.req(c.request), c.reply) << c.request;
  std::string full = a.req("STATSX");
  EXPECT_NE(full.find(";REV;2;ECHO;0;STATS;"), std::string::npos) << full;
  EXPECT_EQ(full.substr(full.size() - 9), ";INVMSG;0");
}

TEST(Config, ReportsStartTimeRevisionAndEverySetting) {
  Agent a;
  ASSERT_TRUE(a.up());
  std::string r = a.req("CONFIG");
  std::string port = std::to_string(a.port());
  char hex[16];
  snprintf(hex, sizeof(hex), "%x", a.port());
  std::regex want(
      "Up since;[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4};Revision;3\\.3 Build "
      "40;"
      "ConfName;;Port;" +
      port + " \\(0x" + hex +
      "\\);BaseDir;;ClassDir;;ImageDir;;DefaultHtml;;ErrorHtml;;"
      "Debug;0 "
      "\\(0x0\\);GetReq;enabled;RevReq;enabled;EchoReq;enabled;StatsReq;enabled;DebugReq;disabled;"
      "ConfReq;disabled;LogFile;;LogOpen;0 \\(0x0\\);LogFlags;0 \\(0x0\\);FcLogFile;;FcLogOpen;0 "
      "\\(0x0\\);"
      "FcLogFlags;0 \\(0x0\\);LogLinks;disabled;FcGetReq;disabled;FcSetReq;disabled;RecvTimeOut;1 "
      "\\(0x1\\);PeerMaxConn;64 \\(0x40\\);SendTimeOut;60 \\(0x3c\\);ListenAddr;\\*;ConfCheck;disabled");
  EXPECT_TRUE(std::regex_match(r, want)) << r;
  EXPECT_EQ(a.req("STATS CONFIG"), "CONFIG;1");
}

TEST(Config, ShowsSwitchesAndLongTextsCut) {
  Agent a({"-base", std::string(300, 'b'), "-fcget", "yes", "-get", "no", "-d", "0x41"});
  ASSERT_TRUE(a.up());
  std::string r = a.req("CONFIG");
  EXPECT_NE(r.find(";BaseDir;" + std::string(255, 'b') + ";ClassDir;"), std::string::npos);
  EXPECT_NE(r.find(";Debug;65 (0x41);GetReq;disabled;"), std::string::npos) << r;
  EXPECT_NE(r.find(";FcGetReq;enabled;FcSetReq;disabled;"), std::string::npos);
}

}  // namespace
