// hmkcon and zulprobe against the real kavond and ifcsim with ifcsim's
// built-in topology (two adapters, each with a port, a local node and remote
// nodes with LUNs).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/agent_support.h"
#include "tests/support/e2e.h"

namespace {

// kavond on ifcsim's built-in topology, its activity and event logs in its directory.
class Pair : public agent::Kavond {
 public:
  explicit Pair(bool fcget) {
    agent::KavondOptions o;
    o.sim = true;
    o.args = {"-log", dir().file("kavond.log"), "-fclog", dir().file("fc.log")};
    if (fcget) o.args.insert(o.args.end(), {"-fcget", "yes"});
    start(o);
  }
};

class RealPair : public testing::Test {
 protected:
  void SetUp() override { start(true); }
  // ifcsim with its built-in topology and kavond, FCGET enabled or not.
  void start(bool fcget) {
    pair_ = std::make_unique<Pair>(fcget);
    ASSERT_TRUE(pair_->up()) << pair_->agent().out() << pair_->agent().err();
    port_ = pair_->port();
    sock_ = pair_->sock();
  }
  std::string target() const { return pair_->target(); }
  e2e::RunResult console(std::vector<std::string> words) {
    std::vector<std::string> args{e2e::bin("hmkcon"), target(), "-q", "-e"};
    args.insert(args.end(), words.begin(), words.end());
    return e2e::run(args);
  }

  std::unique_ptr<Pair> pair_;
  std::string sock_;
  int port_ = 0;
};

// The label/value rows of each display (displays begin with an empty line).
std::vector<std::map<std::string, std::string>> tables(const std::string& out) {
  std::vector<std::map<std::string, std::string>> v;
  std::istringstream in(out);
  std::string line;
  bool open = false;
  static const std::regex row("^ *([^:]+): (.*)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.empty()) {
      open = true;
      v.emplace_back();
    } else if (open && std::regex_match(line, m, row)) {
      v.back()[m[1]] = m[2];
    } else {
      open = false;
    }
  }
  std::erase_if(v, [](const auto& t) { return t.empty(); });
  return v;
}

const std::regex number("^\\d+$");

TEST_F(RealPair, ScanFindsBothAdapters) {
  auto r = console({"adaps"});
  EXPECT_EQ(r.status, 0);
  const std::string list =
      "\nAdapters: 2\n"
      "0 - ifc@1,0  200000E08B012345  100000E08B012345\n"
      "1 - ifc@2,1  200000E08B06789A  100000E08B06789A\n";
  // Once after the connect, once for "adaps".
  size_t first = r.out.find(list);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(list, first + 1), std::string::npos);
  auto host = tables(r.out).at(0);
  EXPECT_EQ(host["hostname"], "localhost");
  EXPECT_EQ(host["IP addr"], "127.0.0.1");
  EXPECT_EQ(host["port"], std::to_string(port_));
  EXPECT_EQ(host["hmsVer"], "3.3 Build 40");
  EXPECT_TRUE(std::regex_match(host["procCnt"], number)) << host["procCnt"];
  for (const char* k : {"vendor", "os", "procType", "desc", "zulVer", "mibVer"})
    EXPECT_EQ(host[k].rfind("Error: ", 0), std::string::npos) << k << ": " << host[k];
}

TEST_F(RealPair, TablesOfAdapterZeroAndOne) {
  auto r = console(
      {"adap", "0", "port", "0", "conn", "0", "port", "1", "conn", "1", "node", "0", "scsi", "1"});
  auto t = tables(r.out);
  ASSERT_EQ(t.size(), 9u) << r.out;  // host, the adapter list and the seven displays
  EXPECT_EQ(t[1]["Adapters"], "2");
  auto& adap = t[2];
  EXPECT_EQ(adap["name"], "ifc@1,0");
  EXPECT_EQ(adap["model"], "Corvex FC-2200 PCI Fibre Channel Adapter");
  EXPECT_EQ(adap["busType"], "PCI");
  EXPECT_EQ(adap["busLoc"], "Bus 1, Slot 0");
  EXPECT_EQ(adap["portCnt"], "1");
  EXPECT_EQ(adap["portWWN"], "200000E08B012345");

  // The driver's topology codes 1 and 2 reach the console as 4 and 1; the port duplex is always 2.
  struct PortWant {
    const char *wwn, *fcAddr, *state, *topology, *duplex, *speed, *serial;
  } ports[] = {
      {"200000E08B012345", "010100", "Active", "Public Loop", "Full", "25 MB/s", "CX22001234"},
      {"200000E08B06789A", "020100", "Active", "Point-to-Point", "Full", "12.5 MB/s", "CX22005678"},
  };
  struct ConnWant {
    const char *link, *transitions, *phys, *type;
  } conns[] = {{"Up", "3", "GBIC", "SM SC"}, {"Up", "1", "GLM", "MM SC"}};
  for (int i = 0; i < 2; i++) {
    auto& port = t[3 + 2 * i];
    EXPECT_EQ(port["wwn"], ports[i].wwn);
    EXPECT_EQ(port["fcAddr"], ports[i].fcAddr);
    EXPECT_EQ(port["state"], ports[i].state);
    EXPECT_EQ(port["topology"], ports[i].topology);
    EXPECT_EQ(port["duplex"], ports[i].duplex);
    EXPECT_EQ(port["speed"], ports[i].speed);
    EXPECT_EQ(port["serial"], ports[i].serial);
    EXPECT_EQ(port["vendor"], "Corvex Corporation");
    EXPECT_EQ(port["desc"], "Corvex FC-2200 port 0");
    EXPECT_EQ(port["hwType"], "HBA");
    EXPECT_EQ(port["hwRev"], "B2");
    EXPECT_EQ(port["connector"], "1");
    EXPECT_EQ(port["drvVer"], "ifc 3.3.40");
    for (const char* k : {"sendSeqs", "sendBytes", "sendErrs", "recvSeqs", "recvBytes", "recvErrs"})
      EXPECT_TRUE(std::regex_match(port[k], number)) << k << ": " << port[k];
    auto& conn = t[4 + 2 * i];
    EXPECT_EQ(conn["link state"], conns[i].link);
    EXPECT_EQ(conn["physType"], conns[i].phys);
    EXPECT_EQ(conn["connType"], conns[i].type);
    EXPECT_EQ(conn["transitions"], conns[i].transitions);
  }
  auto& node = t[7];
  EXPECT_EQ(node["wwn"], "100000E08B012345");
  EXPECT_EQ(node["type"], "HBA");
  EXPECT_EQ(node["vendor"], "Corvex Corporation");
  // "model" sends the adapter name where the object wants a node WWN: the agent's error is shown.
  EXPECT_EQ(node["model"].rfind("Error: ", 0), 0u) << node["model"];
  EXPECT_EQ(node["ports"], "1");
  EXPECT_EQ(node["remotes"], "2");
  EXPECT_EQ(node["ULP/FCP"], "Enabled");
  for (const char* k : {"sendOps", "recvOps", "sendByts", "recvByts", "sendErrs", "recvErrs",
                        "sendDisc", "recvDisc"})
    EXPECT_TRUE(std::regex_match(node[k], number)) << k << ": " << node[k];
  auto& scsi = t[8];
  EXPECT_EQ(scsi["wwn"], "100000E08B06789A");
  EXPECT_EQ(scsi["name"], "kavon-host-ifc1");
  EXPECT_EQ(scsi["status"], "Online");
  EXPECT_EQ(scsi["classes"], "2");
}

TEST_F(RealPair, RemoteListingWithLuns) {
  auto r = console({"remotes", "0", "remotes", "1"});
  EXPECT_EQ(r.status, 0);
  std::string want0 =
      "Node 0 (100000E08B012345) has 2 remote devices.\n\n"
      "rem000=200000203711A001 fc=010101 id=0 blk=NO luns=2\n"
      "     0 0000000000000000 0000020232000000-CORVEX  RAIDARRAY 5 1.0\n"
      "     1 0001000000000000 0000020232000000-CORVEX  RAIDARRAY 5 1.0\n"
      "rem001=200000203711B002 fc=010103 id=1 blk=YES luns=1\n"
      "     0 0000000000000000 0180020232000000-CORVEX  TAPELIB 200 2.1\n";
  EXPECT_NE(r.out.find(want0), std::string::npos) << r.out;
  std::string want1 =
      "Node 1 (100000E08B06789A) has 1 remote devices.\n\n"
      "rem000=500601601020C003 fc=020101 id=4 blk=NO luns=3\n"
      "     0 0000000000000000 0000030232000000-CORVEX  JBOD 9000 3.2\n"
      "     1 0001000000000000 0000030232000000-CORVEX  JBOD 9000 3.2\n"
      "     2 0002000000000000 0000030232000000-CORVEX  JBOD 9000 3.2\n";
  EXPECT_NE(r.out.find(want1), std::string::npos) << r.out;
}

// Scripts learn the outcome from the exit status: 0 when every command went well, 1 after a
// refused connection, an unknown command or a refused argument.
TEST_F(RealPair, ExitStatuses) {
  struct Case {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"adaps", "adap", "1", "remotes", "0"}, 0},
      {{"nosuch"}, 1},
      {{"adap", "5"}, 1},
      {{"adap", "x"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(console(c.words).status, c.status) << c.words[0];
  std::string closed = "localhost:" + std::to_string(e2e::free_port());
  auto r = e2e::run({e2e::bin("hmkcon"), closed, "-e", "adap", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Connect Error 111: Connection refused\n"), std::string::npos) << r.out;
  r = e2e::run({e2e::bin("zulprobe"), "-p", closed.substr(10), "localhost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Connect Error 111: Connection refused\n"), std::string::npos) << r.out;
}

// A driver that answers nothing makes the agent answer the adapter count with its time-out
// error: the console shows that error and fails the scan, rather than "Adapters: 0".
TEST_F(RealPair, SilentDriverIsNoHostWithoutAdapters) {
  auto ctl =
      e2e::run({e2e::bin("ifcsim"), "ctl", sock_, "drop", "ZUL_GET_ADAPTER_COUNT", "always"});
  ASSERT_EQ(ctl.status, 0) << ctl.out << ctl.err;
  auto r = console({"adaps"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Connected, obtaining configuration...\nError: driver timeout\n"
                       " Error 3: stale system data - re\"scan\" needed\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Adapters:"), std::string::npos) << r.out;
}

class RealPairNoFcget : public RealPair {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(RealPairNoFcget, RefusedFcgetIsNoHostWithoutAdapters) {
  auto r = console({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Connected, obtaining configuration...\nError: FCGET  disabled\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Adapters:"), std::string::npos) << r.out;
}

TEST_F(RealPair, ProbeEchoAndRevision) {
  auto r = e2e::run({e2e::bin("zulprobe"), "-p", std::to_string(port_), "localhost"});
  EXPECT_EQ(r.status, 0);
  std::string p = std::to_string(port_);
  std::string seq = "zulprobe localhost:" + p + " \\(127\\.0\\.0\\.1\\) seq=";
  std::regex lines("^\nTrying localhost:" + p +
                   " \\(127\\.0\\.0\\.1\\)\\.\\.\\.\\.\n\nZUL version=3\\.3 Build 40\n" + seq +
                   "0, time=\\d+ms\n" + seq + "1, time=\\d+ms\n" + seq + "2, time=\\d+ms\n" +
                   "zulprobe localhost:" + p +
                   " \\(127\\.0\\.0\\.1\\) rounds=3, min/avg/max=\\d+/\\d+/\\d+ms\n\n$");
  EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

// A dotted address without a reverse entry (127.0.0.5 has none) is used as it stands, by
// the console and the probe; its text is the host name shown.
TEST_F(RealPair, DottedAddressWithoutReverseEntry) {
  const std::string p = std::to_string(port_);
  auto r = e2e::run({e2e::bin("hmkcon"), "127.0.0.5:" + p, "-q", "-e", "adaps"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\nTrying 127.0.0.5(127.0.0.5):" + p +
                            " ...\nConnected, obtaining configuration...\n\nhostname: 127.0.0.5\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nAdapters: 2\n"), std::string::npos) << r.out;
  r = e2e::run({e2e::bin("zulprobe"), "127.0.0.5:" + p});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\nTrying 127.0.0.5:" + p + "....\n\nZUL version=3.3 Build 40\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("zulprobe 127.0.0.5:" + p + " seq=2, time="), std::string::npos) << r.out;
}

}  // namespace
