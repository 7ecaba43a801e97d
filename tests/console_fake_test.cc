// hmkcon against a fake agent that gives exact replies and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/console_fake_agent.h"
#include "tests/support/e2e.h"

namespace {

const std::string P = ".1.3.6.1.4.1.32473.3.";

// Two adapters, host facts, port/connector/node objects of adapter 0.
std::map<std::string, std::string> topology() {
  return {
      {"3.1.0", "2"},
      {"3.2.1.2.0", "ifc0"},
      {"3.2.1.2.1", "ifc1"},
      {"3.4.1.2.ifc0.0", "2000000000000001"},
      {"3.4.1.2.ifc1.0", "2000000000000002"},
      {"4.2.1.2.0", "1000000000000001"},
      {"4.2.1.2.1", "1000000000000002"},
      {"2.3.0", "Acme"},
      {"2.4.0", "Linux 6.1"},
      {"2.6.0", "x86_64"},
      {"2.7.0", "4"},
      {"2.8.0", "test host"},
      {"2.13.0", "3.3 Build 40"},
      {"2.9.0", "1.0"},
  };
}

struct Console {
  fake::Agent agent;
  explicit Console(std::map<std::string, std::string> t) : agent(fake::objects(std::move(t))) {}
  std::string target() const { return "localhost:" + std::to_string(agent.port()); }
  e2e::RunResult run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), e2e::bin("hmkcon"));
    e2e::ProcessOptions o;
    o.stdin_text = input;
    return e2e::run(args, o);
  }
  // The FCGET object texts received, without verb and prefix.
  std::vector<std::string> objects() {
    std::vector<std::string> v;
    for (const auto& r : agent.requests())
      v.push_back(r.rfind("FCGET " + P, 0) == 0 ? r.substr(6 + P.size()) : r);
    return v;
  }
};

std::string trying(const Console& c) {
  return "\nTrying localhost(127.0.0.1):" + std::to_string(c.agent.port()) + " ...\n";
}

const std::string adapterList =
    "\nAdapters: 2\n"
    "0 - ifc0  2000000000000001  1000000000000001\n"
    "1 - ifc1  2000000000000002  1000000000000002\n";

std::string hostTable(int port) {
  return "\n"
         "hostname: localhost\n"
         " IP addr: 127.0.0.1\n"
         "    port: " +
         std::to_string(port) +
         "\n"
         "  vendor: Acme\n"
         "      os: Linux 6.1\n"
         "procType: x86_64\n"
         " procCnt: 4\n"
         "    desc: test host\n"
         "  hmsVer: 3.3 Build 40\n"
         "  zulVer: 3.3 Build 40\n"
         "  mibVer: 1.0\n";
}

const std::string stale = " Error 3: stale system data - re\"scan\" needed\n";
const std::string exceeds = " Error 4: argument exceeds available.\n";

TEST(ConsoleScan, ConnectScansAndShowsHostAndAdapters) {
  Console c(topology());
  auto r = c.run({c.target(), "-q", "-e"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, trying(c) + "Connected, obtaining configuration...\n" +
                       hostTable(c.agent.port()) + adapterList);
  auto objs = c.objects();
  ASSERT_GE(objs.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(objs.begin(), objs.begin() + 8),
            (std::vector<std::string>{"REV", "3.1.0", "3.2.1.2.0", "3.4.1.2.ifc0.0", "4.2.1.2.0",
                                      "3.2.1.2.1", "3.4.1.2.ifc1.0", "4.2.1.2.1"}));
  // "connect" alone connects again to the current target: a fresh scan, the same displays.
  const std::string connected = trying(c) + "Connected, obtaining configuration...\n" +
                                hostTable(c.agent.port()) + adapterList;
  r = c.run({c.target(), "-q", "-e", "adaps", "connect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, connected + adapterList + connected);
  r = c.run({c.target(), "-q", "-s"}, "connect\n");
  EXPECT_EQ(r.out, connected + connected);
}

TEST(ConsoleScan, CountsAndFailedRequests) {
  // An error reply for the count is no count of 0: it is shown as the agent wrote it and the
  // scan fails, so the record stays stale (no "Adapters: 0" without an error).
  auto t = topology();
  t["3.1.0"] = "Error: FCGET  disabled";
  Console zero(t);
  auto r = zero.run({zero.target(), "-q", "-e", "adap", "0", "remotes", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, trying(zero) +
                       "Connected, obtaining configuration...\nError: FCGET  disabled\n" + stale +
                       stale);
  // A count of 0 is a successful scan.
  t["3.1.0"] = "0";
  Console none(t);
  r = none.run({none.target(), "-q", "-e", "adaps"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nAdapters: 0\n\nAdapters: 0\n"), std::string::npos) << r.out;

  // More than 8 adapters: the first 8 are kept, and the scan says so.
  t = topology();
  t["3.1.0"] = "12";
  Console many(t);
  r = many.run({many.target(), "-q", "-e", "adap", "8"});
  EXPECT_EQ(r.status, 1);  // adapter 8 is beyond the record
  EXPECT_NE(r.out.find("Connected, obtaining configuration...\n"
                       "The agent reports 12 adapters; the first 8 are kept.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nAdapters: 8\n"), std::string::npos);
  EXPECT_NE(r.out.find("7 - Error: no such object  Error: no such o  Error: no such o\n" + exceeds),
            std::string::npos)
      << r.out;
  auto objs = many.objects();
  EXPECT_NE(std::find(objs.begin(), objs.end(), "4.2.1.2.7"), objs.end());
  EXPECT_EQ(std::find(objs.begin(), objs.end(), "4.2.1.2.8"), objs.end());

  // A failed name request leaves the name empty; the port request then carries an empty index.
  t = topology();
  t["3.2.1.2.1"] = "-";
  Console failed(t);
  r = failed.run({failed.target(), "-q", "-e"});
  EXPECT_NE(r.out.find("\nReceived 0 Error "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 -   Error: no such o  1000000000000002\n"), std::string::npos) << r.out;
  objs = failed.objects();
  EXPECT_NE(std::find(objs.begin(), objs.end(), "3.4.1.2..0"), objs.end());
}

TEST(ConsoleScan, FailedScanLeavesRecordStale) {
  {
    fake::Agent agent([](const std::string&) { return fake::closeNoReply(); });
    std::string target = "localhost:" + std::to_string(agent.port());
    auto r = e2e::run({e2e::bin("hmkcon"), target, "-q", "-e", "host", "adaps", "adap", "0"});
    EXPECT_EQ(r.status, 1);
    std::regex want(
        "\nTrying localhost\\(127\\.0\\.0\\.1\\):\\d+ \\.\\.\\.\nReceived 0 Error \\d+: [^\n]*\n");
    EXPECT_TRUE(std::regex_search(r.out, want)) << r.out;
    EXPECT_NE(r.out.find("\n" + stale + stale + stale), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Connected"), std::string::npos);
  }
  int gone;
  {
    fake::Agent agent([](const std::string&) { return fake::closeNoReply(); });
    gone = agent.port();
  }
  auto r = e2e::run({e2e::bin("hmkcon"), "localhost:" + std::to_string(gone), "-q", "-e", "scan"});
  std::string t = "\nTrying localhost(127.0.0.1):" + std::to_string(gone) + " ...\n";
  EXPECT_EQ(r.out, t + "Connect Error 111: Connection refused\n" + t +
                       "Connect Error 111: Connection refused\n");
  EXPECT_EQ(r.status, 1);

  // A dotted address without a reverse entry is tried as it stands (nothing listens there).
  r = e2e::run({e2e::bin("hmkcon"), "127.0.0.5:" + std::to_string(gone), "-q", "-e", "host"});
  EXPECT_EQ(r.out, "\nTrying 127.0.0.5(127.0.0.5):" + std::to_string(gone) +
                       " ...\nConnect Error 111: Connection refused\n" + stale);
  EXPECT_EQ(r.status, 1);
  // Without a target every display is refused.
  r = e2e::run({e2e::bin("hmkcon"), "-q", "-e", "host", "adaps", "port", "0", "remotes", "1"});
  EXPECT_EQ(r.out, stale + stale + stale + stale);
}

TEST(ConsoleTables, PortAndConnectorDecoded) {
  auto t = topology();
  const std::string w = ".2000000000000001";
  const std::map<std::string, std::string> port = {
      {"3.7.1.7", "010203"},
      {"3.5.1.5", "2"},
      {"3.7.1.1", "2 "},
      {"3.5.1.4", "9"},
      {"3.5.1.3", "16"},
      {"3.5.1.10", "Port A"},
      {"3.5.1.7", "Emu"},
      {"3.5.1.2", "HW"},
      {"3.5.1.8", "B2"},
      {"3.5.1.9", "SN1"},
      {"3.5.1.11", "1.1"},
      {"3.5.1.12", "1"},
      {"3.7.1.15", "15"},
      {"3.7.1.17", "17"},
      {"3.7.1.19", "-"},
      {"3.7.1.16", "16"},
      {"3.7.1.18", "Error: driver time-out"},
      {"3.7.1.20", "20"},
  };
  for (const auto& [k, v] : port) t[k + w] = v;
  t["3.6.1.3" + w + ".0"] = "1";
  t["3.6.1.5" + w + ".0"] = "7";
  t["3.6.1.2" + w + ".0"] = "3";
  t["3.6.1.4" + w + ".0"] = "6";
  Console c(t);
  auto r = c.run({c.target(), "-q", "-e", "port", "0", "conn", "0"});
  std::string want =
      "\n"
      "      wwn: 2000000000000001\n"
      "   fcAddr: 010203\n"
      "    state: Standby\n"
      " topology: ???\n"
      "   duplex: ???\n"
      "    speed: 200 MB/s\n"
      "     desc: Port A\n"
      "   vendor: Emu\n"
      "   hwType: HW\n"
      "    hwRev: B2\n"
      "   serial: SN1\n"
      "   drvVer: 1.1\n"
      "connector: 1\n"
      " sendSeqs: 15\n"
      "sendBytes: 17\n"
      " sendErrs:  Error ";
  size_t at = r.out.find(want);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string rest = r.out.substr(at + want.size());
  std::regex tail(
      "^\\d+: [^\n]*\n"
      " recvSeqs: 16\n"
      "recvBytes: Error: driver time-out\n"
      " recvErrs: 20\n"
      "\n"
      " link state: Up\n"
      "transitions: 7\n"
      "   physType: Embedded\n"
      "   connType: MM LC\n$");
  EXPECT_TRUE(std::regex_search(rest, tail)) << rest;
}

TEST(ConsoleTables, OddReplies) {
  auto t = topology();
  t["2.3.0"] = std::string("\0", 1);            // an empty value: one zero byte
  t["2.4.0"] = std::string("\x01\xfe\x7f", 3);  // binary
  t["2.6.0"] = std::string(3000, 'x');          // longer than the buffer: cut
  t["2.8.0"] = "-";                             // closed without a reply
  Console c(t);
  auto r = c.run({c.target(), "-q", "-e"});
  EXPECT_EQ(r.status, 1);  // the row closed without a reply is a failed request
  EXPECT_NE(r.out.find("\n  vendor: \n      os: \x01\xfe\x7f\nprocType: " + std::string(2047, 'x') +
                       "\n procCnt: 4\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\n    desc:  Error \\d+: [^\n]*\n  hmsVer: 3.3 Build 40\n")));
}

TEST(ConsoleTables, AdapterNodeAndScsi) {
  auto t = topology();
  t["3.2.1.2.1"] = "ifc1";
  for (const char* s : {"3.3.1.4", "3.3.1.2", "3.3.1.3", "3.3.1.1"})
    t[std::string(s) + ".ifc1"] = std::string("v") + s;
  t["3.4.1.2.ifc1.0"] = "2000000000000002";
  const std::string n = ".1000000000000002";
  t["4.3.1.4" + n] = "FCP";
  t["4.3.1.5" + n] = "Emu";
  t["4.3.1.6.ifc1"] = "Error: bad node";  // the model row sends the adapter name
  t["4.3.1.7" + n] = "5";
  for (int i = 2; i <= 16; i++)
    if (i < 4 || i > 8) t["4.3.1." + std::to_string(i) + n] = "n" + std::to_string(i);
  for (int i : {1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13})
    t["4.4.1." + std::to_string(i) + n] = "s" + std::to_string(i);
  Console c(t);
  auto r = c.run({c.target(), "-q", "-e", "adap", "0x1", "node", "1", "scsi", "1"});
  std::string want =
      "\n"
      "   name: ifc1\n"
      "  model: v3.3.1.4\n"
      "busType: v3.3.1.2\n"
      " busLoc: v3.3.1.3\n"
      "portCnt: v3.3.1.1\n"
      "portWWN: 2000000000000002\n"
      "\n"
      "     wwn: 1000000000000002\n"
      "    type: FCP\n"
      "  vendor: Emu\n"
      "   model: Error: bad node\n"
      " ULP/FCP: Disabled\n"
      "   ports: n2\n"
      " remotes: n3\n"
      " sendOps: n9\n"
      " recvOps: n10\n"
      "sendByts: n11\n"
      "recvByts: n12\n"
      "sendErrs: n13\n"
      "recvErrs: n14\n"
      "sendDisc: n15\n"
      "recvDisc: n16\n"
      "\n"
      "     wwn: 1000000000000002\n"
      "    name: s1\n"
      "  status: s2\n"
      " classes: s3\n"
      " sendOps: s6\n"
      " recvOps: s7\n"
      "sendByts: s8\n"
      "recvByts: s9\n"
      "sendErrs: s10\n"
      "recvErrs: s11\n"
      "sendDisc: s12\n"
      "recvDisc: s13\n";
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
}

TEST(ConsoleCommands, SelectionAndRange) {
  Console c(topology());
  // "adap scan": scan is taken as the argument and refused (no number), so no adapter is shown
  // and no scan made; "adap 9" is refused and "conn 0" still runs.
  auto r = c.run({c.target(), "-q", "-e", "adap", "scan", "adap", "9", "conn", "0", "port", "2"});
  auto objs = c.objects();
  EXPECT_EQ(std::count(objs.begin(), objs.end(), "REV"), 1);
  EXPECT_EQ(r.out.find("\n   name: "), std::string::npos);
  EXPECT_NE(r.out.find(adapterList + "adap [num]             -target adapter [num] info\n" +
                       exceeds + "\n link state: Error: no such object\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - exceeds.size()), exceeds);
  EXPECT_NE(std::find(objs.begin(), objs.end(), "3.6.1.3.2000000000000001.0"), objs.end());
}

TEST(ConsoleRemotes, ListingWithLuns) {
  auto t = topology();
  const std::string n = "1000000000000001";
  t["4.3.1.3." + n] = "2";
  const std::string r0 = "5000000000000001", r1 = "5000000000000002";
  t["4.7.1.2." + n + ".0"] = r0;
  t["4.7.1.2." + n + ".1"] = r1;
  t["4.11.1.2." + n + "." + r0 + ".0"] = "5100000000000001";
  t["4.11.1.2." + n + "." + r1 + ".0"] = "5100000000000002";
  t["4.12.1.1." + n + "." + r0 + ".5100000000000001"] = "0000E8";
  t["4.12.1.1." + n + "." + r1 + ".5100000000000002"] = "0000EF";
  t["4.9.1.2." + n + "." + r0] = "-1";
  t["4.9.1.3." + n + "." + r0] = "3";
  t["4.9.1.4." + n + "." + r0] = "2";
  t["4.9.1.2." + n + "." + r1] = "5";
  t["4.9.1.3." + n + "." + r1] = "2";
  t["4.9.1.4." + n + "." + r1] = "0";
  for (int k = 0; k < 2; k++) {
    std::string i = "." + n + "." + r0 + "." + std::to_string(k);
    t["4.13.1.2" + i] = std::to_string(k);
    t["4.13.1.3" + i] = "000" + std::to_string(k) + "000000000000";
    t["4.13.1.10" + i] = "SEAGATE";
    t["4.13.1.5" + i] = "ST39102FC";
  }
  Console c(t);
  auto r = c.run({c.target(), "-q", "-e", "remotes", "0"});
  std::string want =
      "Node 0 (1000000000000001) has 2 remote devices.\n\n"
      "rem000=5000000000000001 fc=0000E8 id=UM blk=?? luns=2\n"
      "     0 0000000000000000 SEAGATE-ST39102FC\n"
      "     1 0001000000000000 SEAGATE-ST39102FC\n"
      "rem001=5000000000000002 fc=0000EF id=5 blk=NO luns=0\n";
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);

  // A count of 0 prints the header alone.
  t["4.3.1.3." + n] = "0";
  Console zero(t);
  r = zero.run({zero.target(), "-q", "-e", "remotes", "0"});
  EXPECT_EQ(r.status, 0);
  std::string head = adapterList + "Node 0 (1000000000000001) has 0 remote devices.\n\n";
  EXPECT_EQ(r.out.substr(r.out.size() - head.size()), head);
  // An error reply is no count of 0: it is shown as the agent wrote it, without the header.
  t["4.3.1.3." + n] = "Error: driver time-out";
  Console e(t);
  r = e.run({e.target(), "-q", "-e", "remotes", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(r.out.size() - adapterList.size() - 23),
            adapterList + "Error: driver time-out\n");
}

// IPv6 targets: in brackets with a port, on the command line and by "connect"; the host
// table shows the address as the resolver gives it.
TEST(ConsoleScan, IPv6Targets) {
  fake::Agent agent(fake::objects(topology()), fake::Agent::V6);
  const std::string p = std::to_string(agent.port());
  auto r = e2e::run({e2e::bin("hmkcon"), "[::1]:" + p, "-q", "-e", "connect", "[::1]:" + p});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = "\nTrying ::1(::1):" + p + " ...\nConnected, obtaining configuration...\n";
  std::string host = hostTable(agent.port());
  host.replace(host.find("localhost"), 9, "::1");
  host.replace(host.find("127.0.0.1"), 9, "::1");
  EXPECT_EQ(r.out, t + host + adapterList + t + host + adapterList);
  auto probe = e2e::run({e2e::bin("zulprobe"), "-p", p, "::1"});
  EXPECT_EQ(probe.status, 0) << probe.out;
  EXPECT_EQ(probe.out.rfind("\nTrying ::1:" + p + " (::1)....\n\nZUL version=3.3 Build 40\n", 0),
            0u)
      << probe.out;
}

// Counts are capped whatever the agent reports, and a cut listing says so: a remote count of
// 2000000000 lists 4096 remote nodes, a LUN count of 5000 lists 4096 LUNs; a LUN count beyond
// the three characters of its field is shown and listed whole.
TEST(ConsoleRemotes, CountsAreCappedAndSaidSo) {
  auto t = topology();
  const std::string n = "1000000000000001";
  const std::string r0 = "5000000000000001", r1 = "5000000000000002";
  t["4.3.1.3." + n] = "2000000000";
  t["4.7.1.2." + n + ".0"] = r0;
  t["4.7.1.2." + n + ".1"] = r1;
  t["4.9.1.4." + n + "." + r0] = "5000";
  t["4.9.1.4." + n + "." + r1] = "1000";
  Console c(t);
  auto r = c.run({c.target(), "-q", "-e", "remotes", "0"});
  EXPECT_EQ(r.status, 0);
  const std::string lun = "   Err Error: no such o Error: no such o-Error: no such object\n";
  std::string want = "Node 0 (" + n + ") has 2000000000 remote devices.\n\n" +
                     "Only the first 4096 are listed.\n" + "rem000=" + r0 +
                     " fc=Error: id=Err blk=?? luns=5000\n" +
                     "   Only the first 4096 are listed.\n";
  for (int k = 0; k < 4096; k++) want += lun;
  want += "rem001=" + r1 + " fc=Error: id=Err blk=?? luns=1000\n";
  for (int k = 0; k < 1000; k++) want += lun;
  for (int i = 2; i < 4096; i++) {
    char line[80];
    snprintf(line, sizeof line, "rem%03d=Error: no such o fc=Error: id=Err blk=?? luns=Err\n", i);
    want += line;
  }
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_TRUE(r.out.substr(r.out.size() - want.size()) == want) << r.out.substr(0, 2000);
  auto objs = c.objects();
  auto asked = [&](const std::string& prefix) {
    return std::count_if(objs.begin(), objs.end(),
                         [&](const std::string& o) { return o.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(asked("4.7.1.2." + n + "."), 4096);
  EXPECT_EQ(asked("4.13.1.2." + n + "." + r0 + "."), 4096);
  EXPECT_EQ(asked("4.13.1.2." + n + "." + r1 + "."), 1000);
}

TEST(ConsoleModes, ScriptFromStandardInput) {
  Console c(topology());
  std::string script = "# comment\n\nadaps\n   \nver nosuch adaps\nlines\n";
  auto r = c.run({"-s", c.target()}, script);
  EXPECT_EQ(r.status, 1);  // "nosuch"
  std::string want =
      adapterList.substr(0) + "\nSCMODE > adaps\n" + adapterList + "\nSCMODE >    \n" +
      "\nSCMODE > ver nosuch adaps\nhmkcon 3.3 Build 40\nUndefined input: nosuch. Try \"help\".\n" +
      "\nSCMODE > lines\ncmd \"lines\" needs argument\n";
  ASSERT_GE(r.out.size(), want.size());
  EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.out;
  // Quiet: no echo.
  r = c.run({"-q", "-s"}, "ver\n# x\nexit\nver\n");
  EXPECT_EQ(r.out, "hmkcon 3.3 Build 40\n");
  EXPECT_EQ(r.status, 0);
  // A 300-character line arrives in two pieces; binary bytes are just undefined input.
  std::string longLine = "ver " + std::string(296, 'x') + "\n";
  r = c.run({"-s"}, longLine + std::string("\x01\xff\x7f ver\n", 8));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nSCMODE > ver " + std::string(251, 'x') +
                       "hmkcon 3.3 Build 40\nUndefined input: " + std::string(251, 'x') +
                       ". Try \"help\".\n\nSCMODE > " + std::string(45, 'x') +
                       "\nUndefined input: " + std::string(45, 'x') +
                       ". Try \"help\".\n\nSCMODE > \x01\xff\x7f ver\n" +
                       "Undefined input: \x01\xff\x7f. Try \"help\".\n");
}

TEST(ConsoleModes, CommandLineWords) {
  Console c(topology());
  auto r = c.run({"-e", "ver", "lines", "3", "adap 0", "ver"});
  EXPECT_EQ(r.out,
            "\nEXMODE > ver\nhmkcon 3.3 Build 40\n\nEXMODE > lines 3\nUndefined input: adap 0. Try "
            "\"help\".\n");
  r = c.run({"-e", "-q", "ver"});
  EXPECT_EQ(r.out, "Undefined input: -q. Try \"help\".\n");
  r = c.run({"-e", "-s", "ver"});  // "-s" after "-e" is a command word, no conflict
  EXPECT_EQ(r.out, "Undefined input: -s. Try \"help\".\n");
  r = c.run({c.target(), "-q", "-e", "exit", "ver"});
  EXPECT_EQ(r.out.find("hmkcon 3.3"), std::string::npos);
  r = c.run({"-d", "0x10", c.target(), "-q", "-e"});
  EXPECT_EQ(r.out.rfind("Name: gethostbyname(localhost)\n" + trying(c), 0), 0u) << r.out;
  r = c.run({"-q", "-e", "debug", "2", "connect", c.target()});
  EXPECT_NE(r.out.find("SEND: REV\n"), std::string::npos);
  EXPECT_NE(r.out.find(adapterList), std::string::npos);
}

TEST(ConsoleModes, UserModeAndUsageErrors) {
  Console c(topology());
  auto r = c.run({}, "# note\nver\n");
  EXPECT_EQ(r.status, 1);  // commands from a pipe: the undefined input counts
  EXPECT_EQ(
      r.out,
      "\nhmkcon > Undefined input: #. Try \"help\".\n\nhmkcon > hmkcon 3.3 Build 40\n\nhmkcon > ");
  // A 300-character line: its rest is read after another prompt. An unclosed quote keeps the
  // line end in its token.
  r = c.run({}, "ver " + std::string(296, 'x') + "\n\"ver\n");
  EXPECT_EQ(r.out,
            "\nhmkcon > hmkcon 3.3 Build 40\nUndefined input: " + std::string(251, 'x') +
                ". Try \"help\".\n\nhmkcon > Undefined input: " + std::string(45, 'x') +
                ". Try \"help\".\n\nhmkcon > Undefined input: ver\n. Try \"help\".\n\nhmkcon > ");
  auto man = c.run({"-h"});
  EXPECT_EQ(man.status, 0);
  ASSERT_EQ(std::count(man.out.begin(), man.out.end(), '\n'), 99);
  struct Case {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"-x"}, "Unknown option: -x\n"},
      {{"--help"}, ""},
      {{"c:1", "--help"}, ""},
      {{"-d"}, "-d needs argument\n"},
      {{"a:1", "b:2"}, "Multiple targets specified.\n"},
      {{"-s", "-e", "ver"}, "Mutually exclusive options specified.\n"},
  };
  for (const auto& k : cases) {
    r = c.run(k.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k.first + man.out) << k.first;
  }
  // A debug word that is no 32-bit number is refused before anything runs.
  for (const char* bad : {"abc", "0x100000000", "-1", "1x"}) {
    r = c.run({"-d", bad, c.target(), "-e", "ver"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "-d needs a number\n" + man.out) << bad;
  }
}

// A target that is no host[:port] (a host that does not fit, a port that is no TCP port) is
// refused with the usage line of "connect", on the command line as by the command; the
// session goes on with the target it had.
TEST(ConsoleModes, RefusedTargets) {
  Console c(topology());
  const std::string usage = "connect [host[:port]]  -connect to [target]\n";
  const std::string p = std::to_string(c.agent.port());
  for (std::string bad :
       {std::string(128, 'h') + ":1", std::string("localhost:abc"), std::string("localhost:"),
        std::string("localhost:0"), std::string("localhost:70000"), "localhost:" + p + "x"}) {
    auto r = c.run({bad, "-q", "-e", "ver", "host"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, usage + "hmkcon 3.3 Build 40\n" + stale) << bad;
    r = c.run({c.target(), "-q", "-e", "connect", bad, "adaps"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find(adapterList + usage + adapterList), std::string::npos) << bad << r.out;
  }
  auto objs = c.objects();
  EXPECT_EQ(std::count(objs.begin(), objs.end(), "REV"), 6);
}

// Exit statuses: 1 after a failed connection, a failed request, an unknown command or a refused
// argument in "-e", "-s" and commands from a pipe; 0 when all went well, and always 0 when a
// user typed the commands at a terminal (the terminal tests).
TEST(ConsoleExit, StatusOfTheNonInteractiveForms) {
  Console c(topology());
  int gone;
  {
    fake::Agent agent([](const std::string&) { return fake::closeNoReply(); });
    gone = agent.port();
  }
  const std::string closed = "localhost:" + std::to_string(gone);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {{c.target(), "-q", "-e", "adaps", "adap", "1", "ver"}, "", 0},
      {{"-q", "-e", "ver", "help"}, "", 0},
      {{closed, "-e", "adap", "0"}, "", 1},  // connection refused
      {{"-q", "-e", "connect", closed}, "", 1},
      {{c.target(), "-q", "-e", "nosuch"}, "", 1},
      {{c.target(), "-q", "-e", "adap"}, "", 1},  // needs its argument
      {{c.target(), "-q", "-e", "adap", "7"}, "", 1},
      {{c.target(), "-q", "-e", "adap", "x"}, "", 1},
      {{c.target(), "-q", "-e", "lines", "-1"}, "", 1},
      {{"-q", "-e", "connect"}, "", 1},  // no target to connect to again
      {{c.target(), "-q", "-e", "adap", "7", "exit"}, "", 1},  // exit keeps the status
      {{c.target(), "-q", "-e", "ver", "exit", "nosuch"}, "", 0},
      {{"-q", "-s", c.target()}, "adaps\nver\n", 0},
      {{"-q", "-s", c.target()}, "adaps\nnosuch\nver\n", 1},
      {{"-q", "-s"}, "connect " + closed + "\n", 1},
      {{c.target()}, "adaps\nexit\n", 0},
      {{c.target()}, "adaps\nremotes 9\n", 1},
  };
  for (const auto& k : cases) {
    auto r = c.run(k.args, k.input);
    std::string what;
    for (const auto& a : k.args) what += a + " ";
    EXPECT_EQ(r.status, k.status) << what << "< " << k.input << r.out;
  }
}

TEST(ConsolePager, PausesInUserMode) {
  auto t = topology();
  const std::string n = "1000000000000001";
  t["4.3.1.3." + n] = "5";
  Console c(t);
  // The typed character at the pause is consumed; the rest of its line is the next command line.
  auto r = c.run({c.target()}, "lines 5\nremotes 0\nXver\n");
  EXPECT_EQ(r.status, 0);
  // Every per-remote request gets an error reply, cut to its field.
  std::string rem = "=Error: no such o fc=Error: id=Err blk=?? luns=Err";
  std::string want = "has 5 remote devices.\n\nrem000" + rem + "\nrem001" + rem + "\nrem002" + rem +
                     "rem003" + rem + "\nrem004" + rem +
                     "\n\nhmkcon > hmkcon 3.3 Build 40\n\nhmkcon > ";
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;

  // "man" pauses after lines 24, 48, 72 and 96.
  r = c.run({}, "man\nabcdver\n");
  std::string out = r.out;
  std::string manText = c.run({"-h"}).out;
  std::vector<std::string> lines;
  for (size_t p = 0; p < manText.size();) {
    size_t nl = manText.find('\n', p);
    lines.push_back(manText.substr(p, nl - p));
    p = nl + 1;
  }
  std::string paged;
  for (size_t i = 0; i < lines.size(); i++) paged += lines[i] + ((i + 1) % 24 == 0 ? "" : "\n");
  EXPECT_EQ(out, "\nhmkcon > " + paged + "\nhmkcon > hmkcon 3.3 Build 40\n\nhmkcon > ");
  // End of input at a pause does not wait.
  r = c.run({}, "man\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nhmkcon > " + paged + "\nhmkcon > ");
  // "lines 0": no pauses, and no typed character is taken.
  r = c.run({}, "lines 0\nman\nver\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nhmkcon > \nhmkcon > " + manText + "\nhmkcon > hmkcon 3.3 Build 40\n\nhmkcon > ");
  // In SCRIPT mode the pager never pauses.
  r = c.run({"-q", "-s"}, "man\nver\n");
  EXPECT_EQ(r.out, manText + "hmkcon 3.3 Build 40\n");
}

}  // namespace
