// Start-up, options, configuration file, signals and the halt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include "tests/agent_support.h"

namespace {

using agent::Agent;

const std::string kUsageHead =
    "\nusage:\n\n  kavond [-option(s)]\n\noptions:    cfgfile:     description:\n"
    "  -c        ConfName     config filename         \n"
    "  -port     Port         HTTP port number        \n";
const std::string kUsageTail =
    "  -rxto     RecvTimeOut  Socket Receive Timeout  \n"
    "  -peermax  PeerMaxConn  open connections per peer\n"
    "  -txto     SendTimeOut  Socket Send Timeout     \n"
    "  -addr     ListenAddr   listen address          \n"
    "  -check    ConfCheck    check settings, exit    \n\nnotes:\n  1. Last instance of option "
    "prevails.\n\n";

TEST(Start, NoPortEndsWithMinusOne) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-d", "1"}}) {
    args.insert(args.begin(), e2e::bin("kavond"));
    auto r = e2e::run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("kavond: No port (socket) number specified - exiting.\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(Start, UnknownOrIncompleteSwitchesPrintTheUsage) {
  auto r = e2e::run({e2e::bin("kavond"), "-port", "1", "-bogus", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(kUsageHead, 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - kUsageTail.size()), kUsageTail);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6 + 28 + 4);

  r = e2e::run({e2e::bin("kavond"), "-port"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("-port missing argument\n" + kUsageHead, 0), 0u) << r.out;
}

TEST(Start, DebugLinesAtStart) {
  Agent a({"-d", "0x41", "-lf", "1"});
  ASSERT_TRUE(a.up());
  ASSERT_TRUE(a.proc().wait_output("Started"));
  std::string out = a.proc().out();
  // -rxto comes before -d on the command line: only switches after -d show.
  EXPECT_EQ(out.find("copt() RecvTimeOut="), std::string::npos);
  EXPECT_NE(out.find("copt() LogFlags=1\n"), std::string::npos);
  EXPECT_NE(out.find("kavond: pid=" + std::to_string(a.proc().pid()) + "\n"), std::string::npos);
  EXPECT_NE(out.find("copt() Rev=3.3 Build 40\n"), std::string::npos);
  char host[256] = "";
  gethostname(host, sizeof(host));
  char hostline[400];
  snprintf(hostline, sizeof(hostline), "copt() Host=%s:%d (0x%x)\n", host, a.port(), a.port());
  EXPECT_NE(out.find(hostline), std::string::npos) << out;
  EXPECT_NE(out.find("kavond: ***** Started - "), std::string::npos);
  EXPECT_EQ(a.halt(), 0);
  EXPECT_NE(a.proc().out().find("kavond: exit\n"), std::string::npos);
}

TEST(Start, ConfigurationFileAndSwitchesLastOneWins) {
  e2e::TempDir d;
  int file_port = e2e::free_port();
  d.write("k.conf", "# sample\nPort " + std::to_string(file_port) +
                        "\nRecvTimeOut 1\nFcGetReq yes\nConfName other\n");
  {  // the file after -port: its port wins
    e2e::Process p({e2e::bin("kavond"), "-port", "1", "-c", d.file("k.conf")});
    ASSERT_TRUE(e2e::wait_for_port(file_port));
    std::string r = e2e::request(file_port, "CONFIG");
    EXPECT_NE(r.find(";ConfName;other;Port;" + std::to_string(file_port) + " "), std::string::npos)
        << r;
    EXPECT_NE(r.find(";FcGetReq;enabled;"), std::string::npos);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
  {
    int port = e2e::free_port();
    auto args = std::vector<std::string>{e2e::bin("kavond"), "-c", d.file("k.conf"), "-port",
                                         std::to_string(port)};
    e2e::Process p(args);
    ASSERT_TRUE(e2e::wait_for_port(port));
    EXPECT_EQ(e2e::request(port, "REV"), "3.3 Build 40");
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
  auto r = e2e::run({e2e::bin("kavond"), "-c", d.file("missing.conf"), "-port", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nconf(fopen(" + d.file("missing.conf") +
                       ")) Error 2: No such file or directory\n"),
            std::string::npos)
      << r.out;
}

// An enable setting written as 0 or 1 stops the start with one line per setting; an
// unknown key is reported on standard error and in the activity log, and skipped.
TEST(Start, RefusedEnableValuesStopUnknownKeysAreReported) {
  e2e::TempDir d;
  d.write("bad.conf", "FcSetReq 0\nGetReq yes\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-fcget", "1"}, "kavond: -fcget: FcGetReq 1 refused: write yes or no\n"},
      {{"-c", d.file("bad.conf"), "-get", "0"},
       "kavond: " + d.file("bad.conf") + " line 1: FcSetReq 0 refused: write yes or no\n"
       "kavond: -get: GetReq 0 refused: write yes or no\n"},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), {e2e::bin("kavond"), "-port", std::to_string(e2e::free_port())});
    auto r = e2e::run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  e2e::TempDir home;
  home.write("k.conf", "# sample\nFcGetreq yes\nFcSetReq no\n");
  Agent b({"-log", "a.log", "-lo", "2", "-lf", "1", "-c", home.file("k.conf")});
  ASSERT_TRUE(b.up());
  EXPECT_EQ(b.halt(), 0);
  const std::string note = home.file("k.conf") + " line 2: unknown key FcGetreq skipped\n";
  EXPECT_EQ(b.proc().err().rfind("kavond: " + note, 0), 0u) << b.proc().err();
  std::string log = b.dir().read("a.log");
  EXPECT_NE(log.find(": " + note), std::string::npos) << log;
  EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos) << "once";
}

// -check yes reads everything, prints every setting as it will be used and every problem,
// and ends with 0 or 1 without a port, a log or the driver.
TEST(Start, CheckReportsTheSettingsAndEnds) {
  e2e::TempDir d;
  const int port = e2e::free_port();
  d.write("good.conf", "Port " + std::to_string(port) + "\nFcGetReq yes\nLogFile " +
                           d.file("a.log") + "\n");
  d.write("bad.conf", "Port 99999\nFcGetreq yes\nFcSetReq 1\n");
  e2e::ProcessOptions env;
  env.env["IFC_DEVICE"] = d.file("ifc");
  auto r = e2e::run({e2e::bin("kavond"), "-check", "yes", "-c", d.file("good.conf"), "-rxto", "3"},
                    env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("kavond: settings:\n  ConfName     " + d.file("good.conf") + "\n  Port  "
                        "       " + std::to_string(port) + " (0x",
                        0),
            0u)
      << r.out;
  for (const char* line : {"\n  FcGetReq     enabled\n", "\n  FcSetReq     disabled\n",
                           "\n  RecvTimeOut  3 (0x3)\n", "\n  ConfCheck    enabled\n",
                           "\n  ClassDir\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 25), "kavond: configuration OK\n");
  EXPECT_FALSE(e2e::wait_for_port(port, 200)) << "no port is opened";
  EXPECT_NE(access(d.file("a.log").c_str(), F_OK), 0) << "no log is opened";

  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string tail;
  } cases[] = {
      {{"-c", d.file("bad.conf"), "-check", "yes"},
       "kavond: " + d.file("bad.conf") + " line 2: unknown key FcGetreq skipped\n"
       "kavond: " + d.file("bad.conf") + " line 3: FcSetReq 1 refused: write yes or no\n"
       "kavond: Port 99999 is not a TCP port (1 to 65535)\n",
       "kavond: configuration has 3 problems\n"},
      {{"-check", "yes"}, "kavond: Port: not set, the agent would not start\n",
       "kavond: configuration has 1 problem\n"},
      {{"-check", "yes", "-port", "80", "-bogus", "x"},
       "kavond: -bogus: unknown switch\n", "kavond: configuration has 1 problem\n"},
      {{"-port", "80", "-check", "on", "-rxto"}, "kavond: -rxto: missing argument\n",
       "kavond: configuration has 1 problem\n"},
      {{"-check", "no", "-check", "1", "-port", "80"},
       "kavond: -check: ConfCheck 1 refused: write yes or no\n", ""},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), e2e::bin("kavond"));
    r = e2e::run(c.args, env);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.tail.empty()) {
      ASSERT_GE(r.out.size(), c.tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
    }
  }
}

TEST(Start, PortsOutsideTheTcpRangeAreRefused) {
  struct Case {
    const char* port;
    const char* value;  // as read: unsigned, base by prefix
  } cases[] = {{"65536", "65536"}, {"99999", "99999"}, {"0x10000", "65536"}, {"-1", "4294967295"}};
  for (const Case& c : cases) {
    auto r = e2e::run({e2e::bin("kavond"), "-port", c.port});
    EXPECT_EQ(r.status, 1) << c.port;
    EXPECT_EQ(r.out, std::string("kavond: Port ") + c.value +
                         " is not a TCP port (1 to 65535) - exiting.\n");
  }
}

// A FIFO, a device or a directory as the configuration file ends the start at once with a
// plain message; as a log file it is refused (not rotated) and the agent runs without it.
TEST(Start, FilesThatAreNoRegularFilesAreRefused) {
  e2e::TempDir d;
  const std::string fifo = d.file("fifo"), dir = d.file("dir");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  struct Case {
    std::string name, kind;
  } cases[] = {{fifo, "a FIFO"}, {dir, "a directory"}, {"/dev/zero", "a device"}};
  for (const Case& c : cases) {
    auto r = e2e::run({e2e::bin("kavond"), "-port", "1", "-c", c.name}, {}, 10000);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "\nconf(fopen(" + c.name + ")) Error: not a regular file (" + c.kind + ")\n");
  }
  for (const Case& c : {cases[0], cases[1]}) {
    for (const char* mode : {"0", "2"}) {
      Agent a({"-log", c.name, "-lo", mode, "-lf", "0x1", "-fclog", c.name, "-fclf", "0xF", "-fclo",
               mode});
      ASSERT_TRUE(a.up()) << c.name;
      EXPECT_EQ(a.req("REV"), "3.3 Build 40");
      EXPECT_EQ(a.halt(), 0);
      const std::string msg = "zul_fopen() Error opening file: " + c.name +
                              "\nError: not a regular file (" + c.kind + ")\n";
      std::string out = a.proc().out();
      EXPECT_NE(out.find(msg), std::string::npos) << out;
      EXPECT_NE(out.find(msg, out.find(msg) + 1), std::string::npos) << "the event log too";
      struct stat st;
      ASSERT_EQ(stat(c.name.c_str(), &st), 0);  // still there, not moved to .old
      EXPECT_TRUE(S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode));
      EXPECT_NE(stat((c.name + ".old").c_str(), &st), 0);
    }
  }
}

TEST(Halt, EverySignalHaltsWithStatusZero) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    e2e::TempDir d;
    d.write("a.log", "");
    Agent a({"-log", d.file("a.log"), "-d", "0x20000000"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.req("REV"), "3.3 Build 40");
    EXPECT_EQ(a.halt(sig), 0) << sig;
    std::string halted = "***** Halted - signal(" + std::to_string(sig) + ") *****\n";
    std::string out = a.proc().out();
    EXPECT_NE(out.find("kavond: shutdown (signal " + std::to_string(sig) + ")\nkavond: " + halted),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 13), "kavond: exit\n");
    std::string log = d.read("a.log");
    EXPECT_EQ(log.substr(log.size() - halted.size()), halted);
  }
}

TEST(Halt, SigusrPrintsTheStateThenHalts) {
  Agent a({"-d", "0x40000000"});
  ASSERT_TRUE(a.up());
  EXPECT_EQ(a.halt(SIGUSR1), 0);
  std::string out = a.proc().out();
  // 0 while waiting in accept; the probe connection of the start-up wait may still be in hand.
  EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)MAIN_STATE = [0-5]\n"))) << out;
  EXPECT_NE(out.find("kavond: socket closed\n"), std::string::npos);
}

TEST(Halt, HaltDuringTheReceiveWindowDoesNotWaitForIt) {
  Agent a({}, "120");
  ASSERT_TRUE(a.up());
  int fd = e2e::connect_tcp(a.port());
  ASSERT_GE(fd, 0);
  usleep(100000);  // the agent is now inside the window of the silent connection
  a.proc().signal(SIGTERM);
  EXPECT_EQ(a.proc().wait(10000), 0);  // long before the 120-second window ends
  close(fd);
}

TEST(Accept, RunningOutOfDescriptorsDoesNotEndTheAgent) {
  e2e::TempDir d;
  d.write("a.log", "");
  int port = e2e::free_port();
  // Descriptors 0-2, the log, the event loop's epoll instance and the listening socket
  // fill a limit of 6: every accept fails for want of a descriptor.
  // Descriptors inherited from the test runner are closed first.
  std::string cmd =
      "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] 2>/dev/null && eval \"exec $n>&-\"; "
      "done; "
      "ulimit -n 6; exec " +
      e2e::bin("kavond") + " -port " + std::to_string(port) + " -rxto 1 -d 0x40000000 -log " +
      d.file("a.log");
  e2e::Process p({"/bin/bash", "-c", cmd});
  ASSERT_TRUE(p.wait_output("creating: socket"));
  int fd = -1;
  for (int i = 0; i < 100 && fd < 0; i++) {
    fd = e2e::connect_tcp(port);
    if (fd < 0) usleep(20000);
  }
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(p.wait_output("kavond: error: accept rc == -1.\n")) << p.out();
  usleep(300000);
  EXPECT_TRUE(p.running());
  close(fd);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  std::string log = d.read("a.log");
  EXPECT_NE(log.find(": kavond: error: accept rc == -1.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Halted - signal(15)"), std::string::npos);
}

}  // namespace
