// kavfcd end to end: real kavfcd on a copy of a fixture tree, real kavond on its socket,
// kavctl and kavgate in front; the objects each tree gives, bad files, events from
// changes in the tree, guarded sets, a second kavfcd on the same socket; and the same
// tree read by programs nobody here wrote: lsscsi and node_exporter's fibrechannel
// collector.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/fc_support.h"
#include "tests/gateway_support.h"
#include "tests/support/e2e.h"

namespace {

using nlohmann::json;

// Port WWNs and adapter names of the fixture trees (tests/fixtures/sysfs/make_trees.py).
const std::string kLpfc = "10000090FA1B2C3D", kLpfcNode = "20000090FA1B2C3D";
const std::string kQla = "21000024FF4A5B6C";
const std::string kArray = "50060E8000C3A1B0";

std::string fixtures() {
  return e2e::source_dir() + "/tests/fixtures/sysfs";
}

// kavfcd on a copy of a tree and kavond on kavfcd's socket.
class Machine {
 public:
  explicit Machine(const std::string& tree, std::vector<std::string> args = {}) {
    root_ = dir_.file("sys");
    if (tree == "large") {
      e2e::RunResult r = e2e::run({gw::program("python3"), fixtures() + "/make_trees.py", dir_.path(), tree});
      ok_ = r.status == 0 && ::rename(dir_.file(tree).c_str(), root_.c_str()) == 0;
    } else {
      ok_ = e2e::run({gw::program("cp"), "-a", fixtures() + "/" + tree, root_}).status == 0;
    }
    sock_ = dir_.file("ifc.sock");
    std::vector<std::string> argv = {e2e::bin("kavfcd"), "--sysfs", root_, "--socket", sock_};
    argv.insert(argv.end(), args.begin(), args.end());
    fcd_ = std::make_unique<e2e::Process>(argv);
    ok_ = ok_ && e2e::wait_for_unix(sock_);
    fc::Options o;
    o.sim = false;
    o.device = sock_;
    sys_ = std::make_unique<fc::System>(o);
    // The session opens right after the agent listens: wait until the driver answers.
    ok_ = ok_ && sys_->up() && eventually([&] { return sys_->get("3.1.0").find("Error") == std::string::npos; });
  }
  bool ok() const { return ok_; }
  fc::System& sys() { return *sys_; }
  e2e::Process& fcd() { return *fcd_; }
  const std::string& root() const { return root_; }
  const std::string& sock() const { return sock_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string get(const std::string& suffix) { return sys_->get(suffix); }
  std::string at() const { return "127.0.0.1:" + std::to_string(sys_->port()); }

  template <class F>
  static bool eventually(F cond, int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  e2e::TempDir dir_;
  std::string root_, sock_;
  std::unique_ptr<e2e::Process> fcd_;
  std::unique_ptr<fc::System> sys_;
  bool ok_ = false;
};

struct object_case {
  std::string suffix, want;
};

void expect_objects(Machine& m, const std::vector<object_case>& cases) {
  for (const object_case& c : cases) EXPECT_EQ(m.get(c.suffix), c.want) << c.suffix;
}

const std::string kNotSupported = "Error: Not supported by the driver";

TEST(Kavfcd, TwoDriverFamiliesOnAFabric) {
  Machine m("fabric");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  expect_objects(m, {
      {"3.1.0", "2"},
      {"3.2.1.2.0", "ifc@41,0"},
      {"3.2.1.2.1", "ifc@81,0"},
      {"2.11.0", "0"},
      {"3.3.1.1.ifc@41,0", "1"},
      {"3.3.1.2.ifc@41,0", "PCI"},
      {"3.3.1.3.ifc@81,0", "Bus 81, Slot 0"},
      {"3.3.1.4.ifc@41,0", "LPe12000"},          // lpfc: scsi_host/modelname
      {"3.3.1.4.ifc@81,0", "QLE2562"},           // qla2xxx: scsi_host/model_name
      {"3.4.1.2.ifc@41,0.0", kLpfc},
      {"3.7.1.14.ifc@41,0", "2"},
      {"3.5.1.3." + kLpfc, "64"},                // 8 Gbit
      {"3.5.1.3." + kQla, "32"},                 // 4 Gbit
      {"3.5.1.5." + kLpfc, "1"},
      {"3.5.1.7." + kLpfc, kNotSupported},       // no manufacturer file in either family
      {"3.5.1.8." + kLpfc, "31004549"},          // lpfc: hdw
      {"3.5.1.8." + kQla, kNotSupported},        // qla2xxx keeps no hardware revision
      {"3.5.1.9." + kLpfc, "VM12345678"},
      {"3.5.1.9." + kQla, "RFC1234K56789"},
      {"3.5.1.10." + kQla, "QLogic QLE2562 8Gb PCIe FC HBA"},
      {"3.5.1.11." + kLpfc, "0:14.2.0.5"},
      {"3.5.1.11." + kQla, "10.02.00.106-k"},
      {"3.6.1.3." + kLpfc + ".0", "1"},
      {"3.6.1.2." + kLpfc + ".0", kNotSupported},
      {"3.7.1.1." + kLpfc, "3"},                 // NPort (fabric via point-to-point)
      {"3.7.1.4." + kLpfc, kLpfc},
      {"3.7.1.7." + kQla, "020300"},
      {"3.7.1.13." + kLpfc, "08"},
      {"3.7.1.15." + kLpfc, kNotSupported},
      {"3.7.1.17." + kLpfc, std::to_string(uint32_t(51234567u * 4u))},
      {"3.7.1.20." + kQla, "10"},
      {"3.5.1.3.0000000000000001", kNotSupported},  // a port no host has
      {"4.1.0", "2"},
      {"4.2.1.2.0", kLpfcNode},
      {"4.3.1.3." + kLpfcNode, "2"},
      {"4.3.1.9." + kLpfcNode, "451002"},
      {"4.3.1.11." + kLpfcNode, kNotSupported},
      {"4.4.1.1." + kLpfcNode, "Emulex LPe12000 FV2.02X11 DV14.2.0.5 kavon-host"},
      {"4.4.1.2." + kLpfcNode, "Online"},
      {"4.4.1.8." + kLpfcNode, "Error:  Send Bytes: Operation failed"},
      {"4.8.1.1." + kLpfcNode + "." + kArray, "2"},  // the array's ports through both hosts
      {"4.9.1.2." + kLpfcNode + "." + kArray, "0"},
      {"4.9.1.4." + kLpfcNode + "." + kArray, "2"},
      {"4.12.1.1." + kLpfcNode + "." + kArray + "." + kArray, "010400"},
      {"4.13.1.2." + kLpfcNode + "." + kArray + ".1", "1"},
      {"4.13.1.3." + kLpfcNode + "." + kArray + ".1", "0001000000000000"},
      {"4.13.1.5." + kLpfcNode + "." + kArray + ".1", "KAVONSTR FASTDISK 0100"},
  });
}

TEST(Kavfcd, LoopLinkDownNpivAndNoFibreChannel) {
  {
    Machine m("dual-loop");
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    expect_objects(m, {
        {"3.2.1.2.0", "ifc@5,0"},
        {"3.2.1.2.1", "ifc@5,0/1"},
        {"3.3.1.3.ifc@5,0/1", "Bus 5, Slot 0"},
        {"3.7.1.1.10000000C9A1B2C3", "2"},         // LPort (private loop)
        {"3.5.1.5.10000000C9A1B2C4", "3"},         // Linkdown
        {"3.6.1.3.10000000C9A1B2C4.0", "2"},
        {"3.5.1.3.10000000C9A1B2C4", kNotSupported},  // "unknown"
        {"3.7.1.1.10000000C9A1B2C4", kNotSupported},  // "Unknown"
        {"4.3.1.3.20000000C9A1B2C4", "0"},
    });
  }
  {
    Machine m("npiv");
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    expect_objects(m, {
        {"3.1.0", "2"},
        {"3.2.1.2.1", "ifc@41,0/v0"},
        {"3.7.1.1.C05076FFE5000010", "3"},         // NPIV VPORT
        {"4.9.1.4.C05076FFE5000011." + kArray, "2"},
        {"4.13.1.2.C05076FFE5000011." + kArray + ".1", "5"},
    });
  }
  {
    Machine m("no-fc");
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    expect_objects(m, {{"3.1.0", "0"}, {"4.1.0", "0"}});
  }
}

TEST(Kavfcd, LargeHost) {
  Machine m("large");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  expect_objects(m, {
      {"4.3.1.3." + kLpfcNode, "64"},
      {"4.9.1.4." + kLpfcNode + ".50060E8000C3003F", "8"},
      {"4.12.1.1." + kLpfcNode + ".50060E8000C3003F.50060E8000C3003F", "01043F"},
  });
}

// The port error counters and the 64-bit counters from the host's statistics files: each
// 32-bit object shows the low 32 bits of what its 64-bit twin shows whole; what Linux does
// not count, and a counter the driver marks as not kept (all ones), is not supported.
TEST(Kavfcd, PortCountersFromTheStatisticsFiles) {
  Machine m("fabric");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  const std::string P = "." + kLpfc;
  struct counter_case {
    const char* oid32;  // null: a 64-bit object only
    const char* oid64;
    std::string want;
  };
  const std::vector<counter_case> cases = {
      {"3.7.1.21", "3.8.1.7", kNotSupported},  // no transmit discards on Linux
      {"3.7.1.22", "3.8.1.8", "0"},            // dumped_frames
      {"3.7.1.23", "3.8.1.9", "5"},            // invalid_crc_count
      {"3.7.1.24", "3.8.1.10", "12"},          // invalid_tx_word_count
      {"3.7.1.25", "3.8.1.11", "1"},           // loss_of_signal_count
      {"3.7.1.26", "3.8.1.12", "7"},           // loss_of_sync_count
      {"3.7.1.27", "3.8.1.13", "4"},           // link_failure_count
      {"3.7.1.15", "3.8.1.1", kNotSupported},  // frames are counted, not sequences
      {"3.7.1.17", "3.8.1.3", "204938268"},    // tx_words x 4
      {"3.7.1.18", "3.8.1.4", "244938268"},    // rx_words x 4
      {"3.7.1.19", "3.8.1.5", kNotSupported},
      {"3.7.1.20", "3.8.1.6", "3"},  // error_frames
      {nullptr, "3.8.1.14", "1200345"},
      {nullptr, "3.8.1.15", "1500789"},
      {nullptr, "3.8.1.16", "51234567"},
      {nullptr, "3.8.1.17", "61234567"},
      {nullptr, "3.8.1.18", "3"},
      {nullptr, "3.8.1.19", "31002"},
      {nullptr, "3.8.1.20", "15011"},
  };
  for (const counter_case& c : cases) {
    if (c.oid32) {
      EXPECT_EQ(m.get(c.oid32 + P), c.want) << c.oid32;
    }
    EXPECT_EQ(m.get(c.oid64 + P), c.want) << c.oid64;
  }

  // Past 32 bits, and a counter the driver stops keeping.
  const std::string stats = "class/fc_host/host0/statistics/";
  e2e::write_file(m.path(stats + "tx_words"), "0x180000007\n");
  e2e::write_file(m.path(stats + "loss_of_sync_count"), "0xffffffffffffffff\n");
  EXPECT_TRUE(Machine::eventually([&] { return m.get("3.8.1.16" + P) == "6442450951"; }))
      << m.get("3.8.1.16" + P);
  EXPECT_EQ(m.get("3.8.1.3" + P), "25769803804");
  EXPECT_EQ(m.get("3.7.1.17" + P), "28");
  EXPECT_EQ(m.get("3.8.1.12" + P), kNotSupported);
  EXPECT_EQ(m.get("3.7.1.26" + P), kNotSupported);
  EXPECT_EQ(m.fcd().err().find("loss_of_sync_count"), std::string::npos) << m.fcd().err();
}

// Each bad file makes its object not supported and is named in one line, however often
// it is asked.
TEST(Kavfcd, BadAttributeFiles) {
  Machine m("bad-files");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  const std::string fc = "class/fc_host/host0/";
  struct bad_case {
    std::string suffix, want, file;
  };
  const std::vector<bad_case> cases = {
      {"3.5.1.3." + kLpfc, kNotSupported, fc + "speed: No such file or directory"},
      {"3.7.1.1." + kLpfc, kNotSupported, fc + "port_type: empty"},
      {"3.7.1.4." + kLpfc, kNotSupported, fc + "permanent_port_name: unreadable value"},
      {"3.7.1.7." + kLpfc, kNotSupported, fc + "port_id: unreadable value"},
      {"3.7.1.17." + kLpfc, kNotSupported, fc + "statistics/tx_words: unreadable value"},
      {"3.7.1.18." + kLpfc, kNotSupported, fc + "statistics/rx_words: unreadable value"},
      {"3.7.1.13." + kLpfc, kNotSupported, fc + "supported_classes: not a regular file"},
      {"4.4.1.1." + kLpfcNode, "Error:  Node Name: Operation failed",
       fc + "symbolic_name: Too many levels of symbolic links"},
      // Not kept by the driver (all ones): not supported, and no fault of the file.
      {"3.7.1.20." + kLpfc, kNotSupported, ""},
  };
  for (int round = 0; round < 2; round++)
    for (const bad_case& c : cases) EXPECT_EQ(m.get(c.suffix), c.want) << c.suffix;
  // The other objects are there; the remote port with a garbled WWN is left out.
  EXPECT_EQ(m.get("3.5.1.5." + kLpfc), "1");
  EXPECT_EQ(m.get("4.3.1.3." + kLpfcNode), "1");
  const std::string err = m.fcd().err();
  for (const bad_case& c : cases) {
    if (c.file.empty()) continue;
    std::string line = "kavfcd: " + m.path(c.file);
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "reported twice: " << line;
  }
  EXPECT_NE(err.find(m.path("class/fc_remote_ports/rport-0:0-1/port_name")), std::string::npos) << err;
  EXPECT_EQ(err.find("statistics/error_frames"), std::string::npos) << err;
  EXPECT_TRUE(m.fcd().running());

  // A file that cannot be read (for a user other than root).
  if (::geteuid() != 0) {
    ::chmod(m.path(fc + "port_state").c_str(), 0);
    EXPECT_EQ(m.get("3.5.1.5." + kLpfc), kNotSupported);
    EXPECT_TRUE(Machine::eventually(
        [&] { return m.fcd().err().find(fc + "port_state: Permission denied") != std::string::npos; }));
  }
}

void write(const std::string& path, const std::string& text) {
  e2e::write_file(path, text + "\n");
}

TEST(Kavfcd, ChangesInTheTreeArePostedAsDriverEvents) {
  Machine m("fabric", {"--poll", "0.1"});
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  const std::string fc = m.path("class/fc_host/host0/");
  write(fc + "port_state", "Linkdown");
  EXPECT_TRUE(m.sys().wait_fclog("DRV WARNG: ifc@41,0: link down", 20000)) << m.sys().fclog();
  EXPECT_EQ(m.get("3.6.1.3." + kLpfc + ".0"), "2");
  write(fc + "port_state", "Online");
  EXPECT_TRUE(m.sys().wait_fclog("DRV NOTCE: ifc@41,0: link up", 20000)) << m.sys().fclog();
  write(fc + "statistics/seconds_since_last_reset", "0x3");
  EXPECT_TRUE(m.sys().wait_fclog("DRV NOTCE: ifc@41,0: statistics reset", 20000));
  // The array's port goes away: the kernel removes the remote port's entries.
  ASSERT_EQ(e2e::run({gw::program("rm"), "-rf", m.path("class/fc_remote_ports/rport-0:0-0")}).status, 0);
  EXPECT_TRUE(m.sys().wait_fclog("ifc@41,0: remote port 50060e8000c3a1b0 went away", 20000));
  EXPECT_TRUE(Machine::eventually([&] { return m.get("4.3.1.3." + kLpfcNode) == "1"; }));
  // And the kernel keeps a port in "Not Present" through its loss time-out.
  write(m.path("class/fc_remote_ports/rport-0:0-1/port_state"), "Not Present");
  EXPECT_TRUE(m.sys().wait_fclog("remote port 10000090fa99aa01 went away", 20000));
  // The qla2xxx host goes (its driver unloaded).
  ASSERT_EQ(::unlink(m.path("class/fc_host/host1").c_str()), 0);
  EXPECT_TRUE(m.sys().wait_fclog("DRV WARNG: ifc@81,0: adapter port went away", 20000));
  EXPECT_TRUE(Machine::eventually([&] { return m.get("3.1.0") == "1"; }));
}

TEST(Kavfcd, SetsOnlyWithAllowSetsAndAKernelCounterpart) {
  const std::string lip = "class/fc_host/host0/issue_lip";
  {
    Machine m("fabric");
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    EXPECT_EQ(m.sys().set("3.5.1.5." + kLpfc + " 1"), kNotSupported);
    EXPECT_TRUE(m.sys().wait_fclog("set refused: FCPH_SET_PORT_STATE_REQ: sets are off (--allow-sets)"));
    EXPECT_EQ(e2e::read_file(m.path(lip)), "\n");
  }
  {
    Machine m("fabric", {"--allow-sets"});
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    EXPECT_EQ(m.sys().set("3.5.1.5." + kLpfc + " 1"), kLpfc + " 1");
    EXPECT_EQ(e2e::read_file(m.path(lip)), "1");
    EXPECT_EQ(m.sys().set("3.5.1.5." + kLpfc + " 0"), kNotSupported);
    EXPECT_TRUE(m.sys().wait_fclog("set refused: FCPH_SET_PORT_STATE_REQ: only state 1"));
    EXPECT_EQ(m.sys().set("3.7.1.2." + kLpfc + " 1000000000000001"), kNotSupported);
    EXPECT_TRUE(m.sys().wait_fclog("set refused: FCPH_SET_FC_PORT_WWN_REQ: no kernel counterpart"));
    // The failed set's answer echoes the set form of the id, which names no object.
    EXPECT_EQ(m.sys().set("4.9.1.1." + kLpfcNode + "." + kArray + " 2"),
              "Error:  Unknown object: Operation failed");
    EXPECT_TRUE(m.sys().wait_fclog("set refused: ZUL_FCP: no kernel counterpart"));
    EXPECT_EQ(m.get("4.9.1.1." + kLpfcNode + "." + kArray), "3");
  }
}

TEST(Kavfcd, OptionsAndASecondKavfcdOnTheSameSocket) {
  Machine m("fabric");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  e2e::RunResult r = e2e::run({e2e::bin("kavfcd"), "--sysfs", m.root(), "--socket", m.sock()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kavfcd: " + m.sock() + ": another driver is serving this socket\n");
  EXPECT_EQ(m.get("3.1.0"), "2") << "the first one still serves";
  struct stat st;
  ASSERT_EQ(::stat(m.sock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  r = e2e::run({e2e::bin("kavfcd"), "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("kavfcd ", 0), 0u);
  r = e2e::run({e2e::bin("kavfcd"), "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--allow-sets"), std::string::npos);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--poll", "0"},
                                       {"--poll", "x"}, {"--socket"}, {"--frob"}}) {
    bad.insert(bad.begin(), e2e::bin("kavfcd"));
    EXPECT_EQ(e2e::run(bad).status, 2) << bad[1];
  }
  r = e2e::run({e2e::bin("kavfcd"), "--sysfs", m.path("nowhere"), "--socket", m.sock() + "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a sysfs tree"), std::string::npos) << r.err;

  // The socket file of a kavfcd that was killed is no one's: the next one takes its place.
  m.fcd().signal(SIGKILL);
  m.fcd().wait();
  e2e::Process next({e2e::bin("kavfcd"), "--sysfs", m.root(), "--socket", m.sock()});
  EXPECT_TRUE(next.wait_output("kavfcd: serving " + m.sock(), 10000)) << next.err();
}

// ---- readers nobody here wrote ----

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// (host port WWN, target, LUN) and the target's (port WWN, port id), hex in lower case.
using lun_key = std::tuple<std::string, int, int>;
using port_key = std::pair<std::string, std::string>;

std::map<lun_key, port_key> lsscsi_luns(const std::string& root) {
  std::map<int, std::string> host_wwn;
  std::regex host_re(R"(^\[(\d+)\]\s+\S+\s+fc:0x([0-9a-f]+),0x([0-9a-f]+))");
  for (const std::string& l : lines_of(e2e::run({gw::program("lsscsi"), "--sysfsroot", root, "-H", "-t"}).out)) {
    std::smatch m;
    if (std::regex_search(l, m, host_re)) host_wwn[std::stoi(m[1])] = m[2];
  }
  std::map<lun_key, port_key> out;
  std::regex dev_re(R"(^\[(\d+):(\d+):(\d+):(\d+)\]\s+\S+\s+fc:0x([0-9a-f]+),0x([0-9a-f]+))");
  for (const std::string& l : lines_of(e2e::run({gw::program("lsscsi"), "--sysfsroot", root, "-t"}).out)) {
    std::smatch m;
    if (std::regex_search(l, m, dev_re))
      out[{host_wwn[std::stoi(m[1])], std::stoi(m[3]), std::stoi(m[4])}] = {m[5], m[6]};
  }
  return out;
}

// The tree's LUNs, each with the ports its remote node has.
std::map<lun_key, std::set<port_key>> tree_luns(const json& t) {
  std::map<lun_key, std::set<port_key>> out;
  for (const json& node : t["nodes"]) {
    std::string host = lower(t["adapters"][node["index"].get<size_t>()]["ports"][0]["wwn"]["value"]);
    for (const json& r : node["remote_nodes"]) {
      if (!r["scsi"]["target_id"].contains("value")) continue;
      int target = r["scsi"]["target_id"]["value"];
      std::set<port_key> ports;
      for (const json& p : r["ports"])
        ports.insert({lower(p["wwn"]["value"]), lower(p["fc_address"]["value"])});
      for (const json& l : r["luns"]) out[{host, target, l["scsi2"]["value"].get<int>()}] = ports;
    }
  }
  return out;
}

TEST(KavfcdReaders, LsscsiListsTheLunsOfKavctlTree) {
  if (gw::program("lsscsi").empty()) GTEST_SKIP() << "lsscsi is not installed";
  for (const char* tree : {"fabric", "npiv", "dual-loop"}) {
    SCOPED_TRACE(tree);
    Machine m(tree);
    ASSERT_TRUE(m.ok()) << m.fcd().err();
    e2e::RunResult r = e2e::run({e2e::bin("kavctl"), "-q", "-P", "4", m.at(), "tree", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json t = json::parse(r.out);
    std::map<lun_key, port_key> want = lsscsi_luns(m.root());
    std::map<lun_key, std::set<port_key>> got = tree_luns(t);
    EXPECT_FALSE(want.empty());
    std::set<lun_key> want_luns, got_luns;
    for (auto& [k, p] : want) want_luns.insert(k);
    for (auto& [k, p] : got) got_luns.insert(k);
    EXPECT_EQ(got_luns, want_luns);
    for (auto& [k, p] : want)
      if (got.count(k)) {
        EXPECT_TRUE(got[k].count(p)) << std::get<0>(k) << " " << std::get<1>(k) << ":"
                                     << std::get<2>(k) << " through " << p.first << "," << p.second;
      }
  }
}

TEST(KavfcdReaders, NodeExporterAndKavgateAgreeOnEveryPort) {
  std::string exporter = gw::program("prometheus-node-exporter");
  if (exporter.empty()) GTEST_SKIP() << "prometheus-node-exporter is not installed";
  Machine m("fabric");
  ASSERT_TRUE(m.ok()) << m.fcd().err();
  // Words past 32 bits: kavgate's counters are as wide as the kernel's.
  e2e::write_file(m.path("class/fc_host/host0/statistics/tx_words"), "0x180000007\n");
  ASSERT_TRUE(Machine::eventually([&] { return m.get("3.8.1.16." + kLpfc) == "6442450951"; }));
  int port = e2e::free_port();
  e2e::Process ne({exporter, "--path.sysfs=" + m.root(), "--collector.disable-defaults",
                   "--collector.fibrechannel", "--web.listen-address=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(e2e::wait_for_port(port)) << ne.err();
  gw::Gateway gate({"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  auto theirs = gw::parse_samples(gw::http_get(port, "/metrics").body);
  gw::Reply probe = gate.probe(m.at());
  ASSERT_EQ(probe.status, 200);
  auto ours = gw::parse_samples(probe.body);

  // node_exporter by fc_host, kavgate by port name.
  std::map<std::string, std::map<std::string, std::string>> ne_info;  // port_name -> labels
  std::map<std::string, std::string> ne_host;                         // fc_host -> port_name
  for (auto& [labels, v] : gw::family(theirs, "node_fibrechannel_info")) {
    ne_info[labels.at("port_name")] = labels;
    ne_host[labels.at("fc_host")] = labels.at("port_name");
  }
  ASSERT_EQ(ne_info.size(), 2u);
  auto ne_value = [&](const std::string& name, const std::string& wwn) {
    for (auto& [labels, v] : gw::family(theirs, name))
      if (ne_host[labels.at("fc_host")] == wwn) return std::stod(v);
    ADD_FAILURE() << name << " " << wwn;
    return -1.0;
  };
  auto kg_value = [&](const std::string& name, const std::string& wwn) {
    for (auto& [labels, v] : gw::family(ours, name))
      if (labels.count("port_name") && labels.at("port_name") == wwn) return std::stod(v);
    ADD_FAILURE() << name << " " << wwn;
    return -1.0;
  };
  size_t ports = 0;
  for (auto& [labels, v] : gw::family(ours, "kavon_fibrechannel_info")) {
    const std::string wwn = labels.at("port_name");
    SCOPED_TRACE(wwn);
    ASSERT_TRUE(ne_info.count(wwn)) << "kavgate's port is not node_exporter's";
    const auto& ne = ne_info[wwn];
    ports++;
    EXPECT_EQ(labels.at("port_id"), ne.at("port_id"));
    EXPECT_EQ(ne.at("port_state") == "Online", labels.at("port_state") == "Active");
    EXPECT_EQ(kg_value("kavon_fibrechannel_link_up", wwn), ne.at("port_state") == "Online" ? 1 : 0);
    // Speed: "N Gbit" is N x 100 MB/s of payload.
    double gbit = std::stod(ne.at("speed"));
    EXPECT_EQ(kg_value("kavon_fibrechannel_speed_bytes", wwn), gbit * 100e6);
    // The counters both export: under the same names, and kavgate's bytes (four to a word,
    // 64 bits wide) and receive errors (the error frames).
    EXPECT_EQ(kg_value("kavon_fibrechannel_tx_bytes_total", wwn),
              ne_value("node_fibrechannel_tx_words_total", wwn) * 4);
    EXPECT_EQ(kg_value("kavon_fibrechannel_rx_bytes_total", wwn),
              ne_value("node_fibrechannel_rx_words_total", wwn) * 4);
    EXPECT_EQ(kg_value("kavon_fibrechannel_rx_errors_total", wwn),
              ne_value("node_fibrechannel_error_frames_total", wwn));
    for (const char* name :
         {"invalid_crc_total", "loss_of_sync_total", "loss_of_signal_total", "link_failure_total",
          "error_frames_total", "tx_frames_total", "rx_frames_total", "tx_words_total",
          "rx_words_total", "dumped_frames_total", "invalid_tx_words_total"}) {
      EXPECT_EQ(kg_value(std::string("kavon_fibrechannel_") + name, wwn),
                ne_value(std::string("node_fibrechannel_") + name, wwn))
          << name;
    }
  }
  EXPECT_EQ(ports, 2u);
}

}  // namespace

namespace {

// make demo DRIVER=sysfs: the tour through kavfcd on a copy of the fabric tree.
TEST(KavfcdDemo, TheTourRunsAgainstKavfcd) {
  const std::string build = e2e::bin("").substr(0, e2e::bin("").size() - 5);  // drop "/bin/"
  e2e::ProcessOptions o;
  o.env["PORT"] = std::to_string(e2e::free_port());
  o.env["DRIVER"] = "sysfs";
  auto r = e2e::run({"/bin/bash", e2e::source_dir() + "/scripts/demo.sh", build}, o, 120000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* text : {"kavfcd: pid", "kavfcd: 2 Fibre Channel ports",
                           "< Emulex LPe12000 FV2.02X11 DV14.2.0.5 kavon-host",
                           "< KAVONSTR FASTDISK 0100", "DRV WARNG: ifc@41,0: link down",
                           "DRV NOTCE: ifc@41,0: link up"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
