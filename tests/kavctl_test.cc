// kavctl end to end against a real kavond and ifcsim: get, set, tree (the JSON parsed
// and compared with ifcsim's own dump), events (read and followed), stats, config,
// rev, raw, objects, the exit statuses, and the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"
#include "tests/support/e2e.h"
#include "tests/support/terminal.h"

namespace {

using nlohmann::json;

std::string at(const fc::System& sys) {
  return "localhost:" + std::to_string(sys.port());
}

e2e::RunResult kavctl(std::vector<std::string> args, int timeout_ms = 20000) {
  args.insert(args.begin(), e2e::bin("kavctl"));
  return e2e::run(args, {}, timeout_ms);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Kavctl, GetPrintsEachValueInOrder) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  auto r = kavctl({at(sys), "get", "3.1.0", ".1.3.6.1.4.1.32473.3.3.2.1.2.0", "2.9.0",
                   "3.4.1.2.ifc@1,0.0", "4.3.1.5." + fc::kNode});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\nifc@1,0\nNimbrel 2.0\n200000E08B012345\nCorvex Corporation\n");
  EXPECT_EQ(r.err, "");

  // Error replies keep their line on standard output; the exit status says so.
  r = kavctl({at(sys), "get", "3.1.0", "9.9.9", "4.1.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "2\nError: No such member(.1.3.6.1.4.1.32473.3.9.9.9)\n2\n");

  // Outside the tree's group, with the whole prefix.
  r = kavctl({at(sys), "get", ".1.3.6.1.4.1.32473.1.2.0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "N/A\n");
}

TEST(Kavctl, SetChangesWhatGetAndTheDriverSee) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  // The driver's state 0 (offline) reads back as 3.
  auto r = kavctl({at(sys), "set", "3.5.1.5." + fc::kPort, "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fc::kPort + " 0\n");
  r = kavctl({at(sys), "get", "3.5.1.5." + fc::kPort});
  EXPECT_EQ(r.out, "3\n");
  EXPECT_EQ(json::parse(sys.ctl("dump"))["adapters"][0]["port"]["state"], 0);
  r = kavctl({at(sys), "set", ".1.3.6.1.4.1.32473.3.2.11.0", "5"});
  EXPECT_EQ(r.out, " 5\n");
  EXPECT_EQ(kavctl({at(sys), "get", "2.11.0"}).out, "5\n");

  // A value of several words; the event log object answers ok.
  r = kavctl({at(sys), "set", "5.3.0", "3", "8", "Set+by+kavctl", "-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_TRUE(sys.wait_fclog("HMS NOTCE: Set by kavctl"));

  r = kavctl({at(sys), "set", "3.5.1.3." + fc::kPort, "4"});
  EXPECT_EQ(r.status, 1) << "the port speed cannot be set";
  EXPECT_EQ(r.out.rfind("Error: No such member(", 0), 0u) << r.out;

  // block and unblock by the WWNs; the state reads back as its code.
  const std::string blocked = "4.9.1.3." + fc::kNode + "." + fc::kRemote;
  r = kavctl({at(sys), "block", fc::kNode, fc::kRemote});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kavctl({at(sys), "get", blocked}).out, "1\n");
  r = kavctl({at(sys), "unblock", fc::kNode, fc::kRemote});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kavctl({at(sys), "get", blocked}).out, "2\n");
  r = kavctl({at(sys), "set", blocked, "yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kavctl({at(sys), "get", blocked}).out, "1\n");
  // A value that is no number for a numeric object is refused before anything is sent:
  // the remote node stays blocked.
  r = kavctl({"-v", at(sys), "set", blocked, "banana"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("4.9.1.3 takes a number"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("> FCSET"), std::string::npos) << r.err;
  EXPECT_EQ(kavctl({at(sys), "get", blocked}).out, "1\n");
  // An event log entry by its source and severity names.
  r = kavctl({at(sys), "set", "5.3.0", "hms", "WARNG", "Named+by+kavctl", "-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sys.wait_fclog("HMS WARNG: Named by kavctl"));
}

TEST(Kavctl, TreeJsonMatchesTheTopology) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  auto r = kavctl({at(sys), "tree", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line when standard error is no terminal";
  json t = json::parse(r.out);
  json dump = json::parse(sys.ctl("dump"));
  EXPECT_EQ(t["format"], 1);
  EXPECT_EQ(t["target"], at(sys));
  EXPECT_EQ(t["driver"]["up"], true);
  ASSERT_EQ(t["adapters"].size(), dump["adapters"].size());
  for (size_t i = 0; i < dump["adapters"].size(); ++i) {
    const json& da = dump["adapters"][i];
    const json& a = t["adapters"][i];
    EXPECT_EQ(a["name"]["value"], da["name"]);
    EXPECT_EQ(a["model"]["value"], da["model"]);
    EXPECT_EQ(a["ports"][0]["wwn"]["value"], da["port"]["wwn"]);
    EXPECT_EQ(a["ports"][0]["speed"]["value"], da["port"]["speed"]);
    const json& n = t["nodes"][i];
    EXPECT_EQ(n["adapter"], da["name"]);
    EXPECT_EQ(n["wwn"]["value"], da["node"]["wwn"]);
    const json& drs = da["node"]["remote_nodes"];
    ASSERT_EQ(n["remote_nodes"].size(), drs.size());
    for (size_t k = 0; k < drs.size(); ++k) {
      const json& rn = n["remote_nodes"][k];
      EXPECT_EQ(rn["wwn"]["value"], drs[k]["wwn"]);
      EXPECT_EQ(rn["scsi"]["target_id"]["value"], drs[k]["target_id"]);
      EXPECT_EQ(rn["ports"].size(), drs[k]["ports"].size());
      ASSERT_EQ(rn["luns"].size(), drs[k]["luns"].size());
      for (size_t l = 0; l < drs[k]["luns"].size(); ++l)
        EXPECT_EQ(rn["luns"][l]["inquiry"]["value"], drs[k]["luns"][l]["description"]);
    }
  }

  // The readable form holds the same tree.
  r = kavctl({at(sys), "tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  adapter 0  ifc@1,0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n      speed              2 (25 MB/s)\n"), std::string::npos);
  EXPECT_NE(r.out.find("\ndriver  up\n"), std::string::npos);
  EXPECT_NE(r.out.find("***** Started *****"), std::string::npos);
}

TEST(Kavctl, EventsReadAndFollowed) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.set("5.3.0 3 4 before+follow -1"), "ok");
  auto r = kavctl({at(sys), "events"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sys.fclog()) << "every line of the log as the agent wrote it";
  EXPECT_NE(r.out.find("HMS WARNG: before follow"), std::string::npos);

  r = kavctl({at(sys), "events", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ls = lines(r.out);
  ASSERT_FALSE(ls.empty());
  json last = json::parse(ls.back());
  EXPECT_EQ(last["source"], "HMS");
  EXPECT_EQ(last["severity"], "WARNG");
  EXPECT_EQ(last["text"], "before follow");
  EXPECT_EQ(last["error_number"], nullptr);

  // From an offset: only what lies after it.
  size_t size = sys.fclog().size();
  r = kavctl({at(sys), "events", "--since", std::to_string(size)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  e2e::Process follow({e2e::bin("kavctl"), at(sys), "events", "-f", "--interval", "0.1"});
  ASSERT_TRUE(follow.wait_output("before follow"));
  ASSERT_EQ(sys.set("5.3.0 3 1 while+following 5"), "ok");
  EXPECT_TRUE(follow.wait_output("HMS ALARM: while following - error(5)")) << follow.out();
  follow.signal(SIGTERM);
  follow.wait();
}

TEST(Kavctl, EventsWithoutAnEventLog) {
  fc::Options o;
  o.fclog_flags = "";  // no event log file
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  auto r = kavctl({at(sys), "events"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("kavctl: " + at(sys) + ": event log: "), std::string::npos) << r.err;
}

TEST(Kavctl, StatsConfigRevRaw) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  auto r = kavctl({at(sys), "rev"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3.3 Build 40\n");

  r = kavctl({at(sys), "stats"});
  EXPECT_EQ(r.status, 0);
  // Names padded to one column; FCGET without the blank it carries on the wire.
  std::vector<std::string> ls = lines(r.out);
  auto pair = [&](const std::string& name) {
    for (const std::string& l : ls) {
      if (l.rfind(name + " ", 0) == 0) return l.substr(l.find_last_of(' ') + 1);
    }
    return std::string("missing");
  };
  EXPECT_EQ(pair("REV"), "1") << r.out;
  EXPECT_EQ(pair("STATS"), "1");
  EXPECT_EQ(pair("FCGET"), "0");
  EXPECT_EQ(pair("INVMSG"), "0");
  for (const std::string& l : ls) EXPECT_EQ(l.find_last_of(' '), ls[0].find_last_of(' ')) << l;

  r = kavctl({at(sys), "config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Revision"), std::string::npos);
  EXPECT_NE(r.out.find("3.3 Build 40"), std::string::npos);

  // --json: the pairs as one object in the agent's order, counters as numbers.
  r = kavctl({at(sys), "stats", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  json stats = json::parse(r.out);
  EXPECT_EQ(stats["STATS"], 2) << "this one and the one before";
  EXPECT_EQ(stats["FCGET"], 0) << r.out;
  EXPECT_EQ(r.out.rfind("{\n  \"GET\": 0,\n  \"GET(htmls)\": 0,", 0), 0u) << r.out;
  r = kavctl({at(sys), "config", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  json config = json::parse(r.out);
  EXPECT_EQ(config["Revision"], "3.3 Build 40");
  EXPECT_EQ(config["Port"], std::to_string(sys.port()) + " (0x" + [&] {
              char hex[16];
              snprintf(hex, sizeof hex, "%x", sys.port());
              return std::string(hex);
            }() + ")");
  EXPECT_EQ(r.out.rfind("{\n  \"Up since\": ", 0), 0u) << r.out;
  r = kavctl({at(sys), "rev", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"revision\":\"3.3 Build 40\"}\n");

  r = kavctl({at(sys), "raw", "ECHO", "hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " hello") << "the reply byte for byte";
  r = kavctl({at(sys), "raw", "LOGSIZE x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: syntax");
  r = kavctl({at(sys), "raw", "NOSUCHVERB"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no reply"), std::string::npos) << r.err;
}

TEST(Kavctl, ExitStatuses) {
  fc::Options no_driver;
  no_driver.sim = false;
  fc::System sys(no_driver);
  ASSERT_TRUE(sys.up());
  std::string nobody = "localhost:" + std::to_string(e2e::free_port());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // part of standard error
  };
  const Case cases[] = {
      {{}, 2, "no target"},
      {{"localhost:abc", "rev"}, 2, "port \"abc\""},
      {{at(sys), "frobnicate"}, 2, "unknown command"},
      {{"-t", "0", at(sys), "rev"}, 2, "-t takes seconds"},
      {{nobody, "rev"}, 2, "Connection refused"},
      {{nobody, "get", "3.1.0"}, 2, "Connection refused"},
      {{nobody, "tree"}, 2, "Connection refused"},
      {{nobody, "events"}, 2, "Connection refused"},
      {{"nosuch.invalid", "rev"}, 2, "kavctl: nosuch.invalid:5678: "},
      {{at(sys), "get", "3.1.0"}, 1, ""},
      {{at(sys), "tree"}, 1, "driver down (Driver not opened at 3.1.0)"},
      {{at(sys), "get", "2.9.0"}, 0, ""},
  };
  for (const Case& c : cases) {
    auto r = kavctl(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
  }
  auto r = kavctl({at(sys), "get", "3.1.0"});
  EXPECT_EQ(r.out, "Error: Driver not opened\n");
  r = kavctl({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: kavctl", 0), 0u);
  r = kavctl({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kavctl 3.3.40\n");
}

TEST(Kavctl, ObjectsFromTheAgentsTables) {
  auto r = kavctl({"objects"});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> ls = lines(r.out);
  ASSERT_GT(ls.size(), 140u);
  bool seen = false;
  for (const std::string& l : ls) {
    if (l.rfind("3.5.1.5.PORTWWN ", 0) == 0) {
      seen = true;
      EXPECT_NE(l.find(" get,set "), std::string::npos) << l;
      EXPECT_NE(l.find(" port state "), std::string::npos) << l;
      EXPECT_EQ(l.find("snd_get_port_state"), std::string::npos) << "handlers under -v: " << l;
      EXPECT_NE(l.find("adapters[].ports[].state"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ls[1].find("HANDLER"), std::string::npos) << ls[1];
  r = kavctl({"objects", "--verbose"});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> vs = lines(r.out);
  ASSERT_EQ(vs.size(), ls.size());
  EXPECT_NE(vs[1].find(" NAME "), std::string::npos) << vs[1];
  EXPECT_NE(vs[1].find(" HANDLER "), std::string::npos) << vs[1];
  bool shown = false;
  for (const std::string& l : vs)
    shown = shown || (l.rfind("3.5.1.5.PORTWWN ", 0) == 0 &&
                      l.find(" port state ") != std::string::npos &&
                      l.find("snd_get_port_state, snd_set_port_state") != std::string::npos);
  EXPECT_TRUE(shown) << r.out;
  r = kavctl({"objects", "--json"});
  ASSERT_EQ(r.status, 0);
  json list = json::parse(r.out);
  EXPECT_EQ(list.size(), ls.size() - 2) << "one object a line below two heading lines";
  bool named = false;
  for (const json& o : list)
    named = named || (o["oid"] == "4.9.1.3" && o["name"] == "remote scsi blocked" &&
                      o["get_handler"] == "snd_remnode_tgt_info");
  EXPECT_TRUE(named);
}

TEST(Kavctl, VerboseShowsEveryRequest) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  auto r = kavctl({"-v", at(sys), "get", "3.1.0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "> FCGET .1.3.6.1.4.1.32473.3.3.1.0\n< 2\n");
  r = kavctl({"-v", at(sys), "tree"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("> REV\n< 3.3 Build 40\n> FCGET .1.3.6.1.4.1.32473.3.3.1.0\n< 2\n", 0), 0u)
      << r.err.substr(0, 300);
}

// Standard error on a pseudo-terminal: the tree scan shows its progress line there
// and clears it before the tree is printed.
TEST(Kavctl, ProgressLineOnATerminal) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  e2e::TempDir dir;
  std::string out = dir.file("out");
  std::string bin = e2e::bin("kavctl");
  std::string target = at(sys);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int s = open(slave.c_str(), O_RDWR);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (s < 0 || o < 0) _exit(127);
    dup2(s, STDERR_FILENO);
    dup2(o, STDOUT_FILENO);
    execl(bin.c_str(), bin.c_str(), target.c_str(), "tree", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      seen.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the child's side is closed
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(seen.find("kavctl: scanning " + target + ": "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" requests"), std::string::npos);
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << "the line is cleared at the end";
  EXPECT_NE(e2e::read_file(out).find("adapter 0  ifc@1,0"), std::string::npos);
}

// Values with control characters: escaped on a terminal (standard output and error), the
// bytes with --raw and into a pipe.
TEST(Kavctl, AgentControlCharactersAreEscapedOnATerminal) {
  const std::string title = "Acme\x1b]0;owned\x07", rtl = "\xe2\x80\xae" "exe.txt\r";
  fake::Agent agent(fake::objects({{"2.3.0", title}, {"2.8.0", rtl}}));
  const std::string target = "localhost:" + std::to_string(agent.port());
  const std::string escaped = "Acme\\x1B]0;owned\\x07\r\n\\u202Eexe.txt\\x0D\r\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{target, "get", "2.3.0", "2.8.0"},
        std::vector<std::string>{"--raw", target, "get", "2.3.0", "2.8.0"}}) {
    std::vector<std::string> argv = {e2e::bin("kavctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::Terminal t(argv, {});
    ASSERT_TRUE(t.started());
    EXPECT_EQ(t.wait(), 0) << t.output();
    if (args[0] == "--raw")
      EXPECT_EQ(t.output(), title + "\r\n" + rtl + "\r\n");
    else
      EXPECT_EQ(t.output(), escaped);
  }
  e2e::Terminal raw({e2e::bin("kavctl"), target, "raw", "FCGET .1.3.6.1.4.1.32473.3.2.3.0"}, {});
  EXPECT_EQ(raw.wait(), 0);
  EXPECT_EQ(raw.output(), "Acme\\x1B]0;owned\\x07\r\n");
  auto r = kavctl({target, "get", "2.3.0", "2.8.0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, title + "\n" + rtl + "\n") << "a pipe gets the bytes";
}

// The bash completion of packaging/: its words for each place on the command line, the
// object identifiers taken from `kavctl objects`.
TEST(Kavctl, BashCompletion) {
  const std::string script = e2e::source_dir() + "/packaging/bash-completion/kavctl";
  std::string bin = e2e::bin("kavctl");
  bin.erase(bin.rfind('/'));
  auto complete = [&](std::vector<std::string> words) {
    std::vector<std::string> argv = {"/bin/bash", "-c",
                                     "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                     "_kavctl; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                     script};
    argv.insert(argv.end(), words.begin(), words.end());
    e2e::ProcessOptions o;
    o.env["PATH"] = bin + ":/usr/bin:/bin";
    auto r = e2e::run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  };
  auto has = [](const std::vector<std::string>& v, const std::string& w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  };
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;  // all of them in the answer
    size_t count;                   // the answer's size, or 0 for any
  } cases[] = {
      {{"kavctl", "--r"}, {"--raw"}, 1},
      {{"kavctl", "ob"}, {"objects"}, 1},
      {{"kavctl", "localhost", "bl"}, {"block"}, 1},
      {{"kavctl", "localhost", ""}, {"get", "set", "block", "unblock", "tree", "raw"}, 10},
      {{"kavctl", "-t", "5", "--raw", "localhost", "st"}, {"stats"}, 1},
      {{"kavctl", "localhost", "rev", "--"}, {"--json"}, 1},
      {{"kavctl", "localhost", "events", "--"}, {"--follow", "--since", "--interval", "--json"}, 4},
      {{"kavctl", "objects", "--"}, {"--json"}, 1},
      {{"kavctl", "localhost", "get", "3.5.1.5"}, {"3.5.1.5.PORTWWN"}, 1},
      {{"kavctl", "localhost", "set", "4.9.1.3"}, {"4.9.1.3.NODEWWN.REMOTEWWN"}, 1},
      {{"kavctl", "localhost", "set", "4.9.1.3.A.B", ""}, {}, 0},
      {{"kavctl", "localhost", "-t", ""}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = complete(c.words);
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    for (const std::string& w : c.want) EXPECT_TRUE(has(got, w)) << line << "-> " << w;
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty() || (got.size() == 1 && got[0].empty())) << line;
    }
    if (c.count > 0) {
      EXPECT_EQ(got.size(), c.count) << line;
    }
  }
}

}  // namespace
