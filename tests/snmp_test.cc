// kavsnmp end to end: Debian's snmpd as the master agent (its own configuration, AgentX on
// a socket in a temporary directory, UDP on a free loopback port), kavsnmp, kavond and
// ifcsim, read and set with net-snmp's command-line tools.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tree.h"
#include "snmp/columns.h"
#include "snmp/fcmgmt.h"
#include "snmp/oidindex.h"
#include "tests/fc_support.h"
#include "tests/gateway_support.h"
#include "tests/support/e2e.h"
#include "tests/support/listen.h"

namespace {

using kavsnmp::Oid;
using nlohmann::json;

const char kEnterprise[] = ".1.3.6.1.4.1.32473.3";
const char kFcMgmt[] = ".1.3.6.1.2.1.10.56";
// The blocked state of remote node 200000203711A001 of local node 100000E08B012345.
const std::string kBlocked = std::string(kEnterprise) +
                             ".4.9.1.3.16.0.0.224.139.1.35.69.32.0.0.32.55.17.160.1";

bool have_tools() {
  for (const char* t : {"snmpd", "snmpwalk", "snmpbulkwalk", "snmpget", "snmpgetnext", "snmpset"})
    if (gw::program(t).empty() && ::access((std::string("/usr/sbin/") + t).c_str(), X_OK) != 0)
      return false;
  return true;
}

std::string snmpd_path() {
  std::string p = gw::program("snmpd");
  return p.empty() ? "/usr/sbin/snmpd" : p;
}

// The default topology with every counter standing still, so two scans see one tree;
// edit changes it further.
std::string frozen_topology(const e2e::TempDir& dir, const std::function<void(json&)>& edit) {
  json topo = json::parse(e2e::read_file(e2e::source_dir() + "/packaging/topology.json"));
  if (edit) edit(topo);
  std::function<void(json&)> freeze = [&](json& j) {
    if (j.is_object()) {
      if (j.contains("rate") && j.contains("base")) j["rate"] = 0;
      for (auto& [k, v] : j.items()) freeze(v);
    } else if (j.is_array()) {
      for (auto& v : j) freeze(v);
    }
  };
  freeze(topo);
  dir.write("topology.json", topo.dump());
  return dir.file("topology.json");
}

// One varbind of a tool's output (-On -Ox): the OID, the type word and the value: the
// bytes of a string, the digits of a number, or the exception's text.
struct Varbind {
  std::string oid, type, value;
};

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  for (std::string b; in >> b;) out += char(std::stoi(b, nullptr, 16));
  return out;
}

std::vector<Varbind> parse_varbinds(const std::string& text) {
  std::vector<std::string> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".1.", 0) == 0 || records.empty())
      records.push_back(line);
    else
      records.back() += " " + line;  // a hex string goes on over several lines
  }
  std::vector<Varbind> out;
  for (const std::string& r : records) {
    size_t eq = r.find(" = ");
    if (r.rfind(".1.", 0) != 0 || eq == std::string::npos) continue;
    Varbind vb;
    vb.oid = r.substr(0, eq);
    std::string rest = r.substr(eq + 3);
    size_t colon = rest.find(": ");
    if (rest == "\"\"") {
      vb.type = "STRING";
    } else if (colon == std::string::npos) {
      vb.type = "exception";
      vb.value = rest;
    } else {
      vb.type = rest.substr(0, colon);
      vb.value = rest.substr(colon + 2);
      if (vb.type == "Hex-STRING") vb.value = hex_to_bytes(vb.value);
      if (vb.type == "STRING" && vb.value.size() >= 2 && vb.value.front() == '"')
        vb.value = vb.value.substr(1, vb.value.size() - 2);
    }
    out.push_back(vb);
  }
  return out;
}

// snmpd on a free loopback UDP port with a generated configuration: AgentX on a socket
// in its directory, communities public (read) and private (read-write) for 127.0.0.1
// limited to kavsnmp's two subtrees.
class Snmpd {
 public:
  Snmpd() : port_(e2e::free_port()) {
    dir_.write("master.conf", "agentaddress udp:127.0.0.1:" + std::to_string(port_) +
                                 "\nmaster agentx\nagentXSocket " + socket() +
                                 "\nagentXPerms 0700 0700\nagentXTimeout 8\nagentXRetries 0\n"
                                 // The README's lines: both communities see the two subtrees only.
                                 "view kavon included .1.3.6.1.4.1.32473.3\n"
                                 "view kavon included .1.3.6.1.2.1.10.56\n"
                                 "rocommunity public 127.0.0.1 -V kavon\n"
                                 "rwcommunity private 127.0.0.1 -V kavon\n");
    start();
  }
  void start() {
    e2e::ProcessOptions po;
    po.env["SNMP_PERSISTENT_DIR"] = dir_.path();
    po.env["MIBS"] = "";  // numbers only: no MIB files read
    proc_ = std::make_unique<e2e::Process>(
        std::vector<std::string>{snmpd_path(), "-f", "-Lo", "-C", "-I", "-smux", "-c",
                                 dir_.file("master.conf")},
        po);
  }
  int stop() {
    proc_->signal(SIGTERM);
    return proc_->wait(20000);
  }
  std::string socket() const { return dir_.file("agentx.sock"); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  e2e::Process& proc() { return *proc_; }

 private:
  e2e::TempDir dir_;
  int port_;
  std::unique_ptr<e2e::Process> proc_;
};

class SnmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "net-snmp's snmpd and tools are not installed (snmpd, snmp)";
  }

  // ifcsim with the still topology, kavond (FCSET as asked), snmpd and kavsnmp; true once
  // snmpd answers an object of kavsnmp.
  void start(bool fcset = true, std::vector<std::string> kavsnmp_args = {}) {
    fc::Options o;
    o.fcset = fcset;
    o.fclog_flags = "";
    o.sim_args = {"-t", frozen_topology(dir_, topology_edit_)};
    sys_ = std::make_unique<fc::System>(o);
    ASSERT_TRUE(sys_->up());
    // A scan may take long on a loaded machine: the budget is generous, and below the
    // master's AgentX time-out.
    kavsnmp_args.insert(kavsnmp_args.begin(), {"--ping", "1", "--cache", "0.2", "--timeout", "5"});
    ASSERT_NO_FATAL_FAILURE(start_snmp(sys_->port(), kavsnmp_args));
    ASSERT_TRUE(wait_answer()) << sub_->err() << snmpd_->proc().out();
  }

  // snmpd, and kavsnmp answering through the agent on port (later switches win).
  void start_snmp(int port, const std::vector<std::string>& kavsnmp_args) {
    snmpd_ = std::make_unique<Snmpd>();
    ASSERT_TRUE(e2e::wait_for_unix(snmpd_->socket())) << snmpd_->proc().out();
    std::vector<std::string> argv = {e2e::bin("kavsnmp"), "--agent",
                                     "127.0.0.1:" + std::to_string(port), "--agentx",
                                     snmpd_->socket()};
    argv.insert(argv.end(), kavsnmp_args.begin(), kavsnmp_args.end());
    sub_ = std::make_unique<e2e::Process>(argv);
  }

  // Waits until snmpd answers the adapter count through kavsnmp.
  bool wait_answer(int timeout_ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    e2e::RunResult r{};
    while (std::chrono::steady_clock::now() < until) {
      // A short time-out: a request sent before snmpd listens is lost, not answered.
      r = tool("snmpget", {std::string(kEnterprise) + ".3.1.0"}, "public", "1");
      auto vbs = parse_varbinds(r.out);
      if (vbs.size() == 1 && vbs[0].type == "INTEGER") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "no answer through kavsnmp: " << r.out << r.err;
    return false;
  }

  // One of net-snmp's tools against snmpd; wait is its time-out in seconds.
  e2e::RunResult tool(const std::string& name, std::vector<std::string> args,
                      const std::string& community = "public", const char* wait = "20") {
    std::vector<std::string> argv = {gw::program(name), "-v2c", "-c", community, "-On", "-Ox",
                                     "-t", wait, "-r", "0", snmpd_->address()};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::ProcessOptions po;
    po.env["MIBS"] = "";
    return e2e::run(argv, po, 60000);
  }
  std::vector<Varbind> get(std::vector<std::string> oids) {
    return parse_varbinds(tool("snmpget", oids).out);
  }
  std::vector<Varbind> walk(const std::string& tool_name, const std::string& root) {
    e2e::RunResult r = tool(tool_name, {root});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Varbind> out;
    // The tool marks the end of the community's view after the last value.
    for (const Varbind& v : parse_varbinds(r.out))
      if (v.value.rfind("No more variables left", 0) != 0) out.push_back(v);
    return out;
  }

  void walk_is_tree();

  json dump() { return json::parse(e2e::run({e2e::bin("ifcsim"), "ctl", sys_->sock(), "dump"}).out); }

  e2e::TempDir dir_;
  std::function<void(json&)> topology_edit_;  // set before start()
  std::unique_ptr<fc::System> sys_;
  std::unique_ptr<Snmpd> snmpd_;
  std::unique_ptr<e2e::Process> sub_;
};

// The SNMP form of a value of `kavctl tree --json`: its OID and the value as the tools
// print it (string bytes, or number digits).
struct Expected {
  std::string oid;
  std::string value;
  bool moving = false;  // changes between two scans: only its presence is compared
};

// The tick count and the metrics lines (which end in the milliseconds they cover).
bool moving(const std::string& suffix) {
  return suffix == "2.14.0" || suffix == "4.3.1.17" || suffix == "4.3.1.18";
}

void collect(const json& j, std::vector<Expected>* out) {
  if (j.is_array()) {
    for (const json& e : j) collect(e, out);
    return;
  }
  if (!j.is_object()) return;
  if (j.contains("oid") && j.contains("status")) {
    if (j["status"] != "ok") return;
    std::string oid = j["oid"];
    // The event log's reads are no objects of the tree's own.
    if (oid.rfind("5.2.1.3.", 0) == 0) return;
    const kavsnmp::Column* column = nullptr;
    for (const kavsnmp::Column& c : kavsnmp::columns()) {
      std::string s = c.suffix;
      if (oid == s || oid.rfind(s + ".", 0) == 0) column = &c;
    }
    ASSERT_NE(column, nullptr) << oid;
    std::string index = oid.size() > strlen(column->suffix) ? oid.substr(strlen(column->suffix) + 1) : "";
    auto subids = kavsnmp::encode_index(column->kinds, index);
    ASSERT_TRUE(subids) << oid;
    Expected e;
    e.oid = std::string(kEnterprise) + "." + column->suffix + kavsnmp::oid_text(*subids);
    e.moving = moving(column->suffix);
    const json& v = j["value"];
    std::string type = j["type"];
    if (type == "number") {
      e.value = std::to_string(v.get<int64_t>());
    } else if (type == "hex" || type == "wwn") {
      std::string h = v.get<std::string>();
      for (size_t i = 0; i + 1 < h.size(); i += 2) e.value += char(std::stoi(h.substr(i, 2), nullptr, 16));
    } else {
      e.value = v.get<std::string>();
    }
    out->push_back(e);
    // A 64-bit count that answered has its 32-bit twin beside it: the low 32 bits.
    for (const kavclient::Field<kavclient::Port>& f : kavclient::port_fields()) {
      if (!f.fallback || f.suffix != std::string(column->suffix)) continue;
      Expected t;
      t.oid = std::string(kEnterprise) + "." + f.fallback + kavsnmp::oid_text(*subids);
      t.value = std::to_string(v.get<uint64_t>() & 0xFFFFFFFFu);
      out->push_back(t);
    }
    return;
  }
  for (const auto& [k, v] : j.items()) collect(v, out);
}

// A walk of the enterprise subtree against `kavctl tree --json` of the same agent: every
// value under its object, each 64-bit count with its 32-bit twin, nothing more.
TEST_F(SnmpTest, WalkOfTheEnterpriseTreeIsTheAgentsTree) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(walk_is_tree());
  // The default topology's ports keep the 64-bit counters: both objects of a count answer.
  const std::string tx_seqs = ".32.0.0.224.139.1.35.69";
  std::vector<Varbind> got = get({std::string(kEnterprise) + ".3.8.1.1" + tx_seqs,
                                  std::string(kEnterprise) + ".3.7.1.15" + tx_seqs});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, "Counter64");
  EXPECT_EQ(got[1].type, "Counter32");
  EXPECT_EQ(got[0].value, got[1].value);  // a count below 2^32
}

TEST_F(SnmpTest, ADriverWithoutTheCounterExtensionHasOnlyThe32BitCounters) {
  topology_edit_ = [](json& topo) {
    for (json& a : topo["adapters"]) a["port"]["extended_counters"] = false;
  };
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(walk_is_tree());
  const std::string port = ".32.0.0.224.139.1.35.69";
  std::vector<Varbind> got = get({std::string(kEnterprise) + ".3.7.1.15" + port,
                                  std::string(kEnterprise) + ".3.8.1.1" + port,
                                  std::string(kEnterprise) + ".3.7.1.23" + port});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, "Counter32");  // the driver's original message
  EXPECT_NE(got[1].value.find("No Such Instance"), std::string::npos) << got[1].value;
  EXPECT_NE(got[2].value.find("No Such Instance"), std::string::npos) << got[2].value;
  // And no error counter in FC-MGMT-MIB either.
  for (const Varbind& v : walk("snmpbulkwalk", std::string(kFcMgmt) + ".1.6"))
    EXPECT_NE(v.oid.rfind(std::string(kFcMgmt) + ".1.6.", 0), 0u) << v.oid;
}

void SnmpTest::walk_is_tree() {
  std::vector<Varbind> got = walk("snmpwalk", kEnterprise);
  e2e::RunResult tree = e2e::run(
      {e2e::bin("kavctl"), "127.0.0.1:" + std::to_string(sys_->port()), "tree", "--json"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  std::vector<Expected> want;
  ASSERT_NO_FATAL_FAILURE(collect(json::parse(tree.out), &want));
  ASSERT_GT(want.size(), 150u);  // the default topology: every object of both adapters

  std::map<std::string, std::string> by_oid;
  for (const Varbind& v : got) by_oid[v.oid] = v.value;
  for (const Expected& e : want) {
    auto it = by_oid.find(e.oid);
    ASSERT_NE(it, by_oid.end()) << e.oid << " missing from the walk";
    if (!e.moving) {
      EXPECT_EQ(it->second, e.value) << e.oid;
    }
  }
  // Nothing more than the tree, in lexicographic order.
  EXPECT_EQ(got.size(), want.size());
  // The community sees nothing of snmpd's own objects (sysDescr and the rest).
  for (const Varbind& v : walk("snmpwalk", ".1.3.6.1.2.1.1")) EXPECT_EQ(v.type, "exception") << v.oid;
  for (size_t i = 1; i < got.size(); i++) {
    auto a = kavsnmp::parse_oid(got[i - 1].oid), b = kavsnmp::parse_oid(got[i].oid);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << got[i].oid;
  }
}

TEST_F(SnmpTest, GetnextFindsTheNextInstanceFromAnyOid) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string e = kEnterprise, f = kFcMgmt;
  const std::string port = ".32.0.0.224.139.1.35.69";  // 200000E08B012345, the lower port
  struct Case {
    std::string from, next;
  };
  const Case cases[] = {
      {e, e + ".1.2.0"},
      {e + ".2.3", e + ".2.3.0"},                            // a scalar's object
      {e + ".2.4.0", e + ".2.6.0"},                          // past an object the agent lacks
      {e + ".3.5.1.3.1.2.3", e + ".3.5.1.3" + port},         // from no instance at all
      {e + ".3.5.1.3.255", e + ".3.5.1.4" + port},           // on into the next column
      {e + ".3.7.1.20.255", e + ".3.7.1.21" + port},         // on to the error counters
      {e + ".3.7.1.27.255", e + ".3.8.1.1" + port},          // and the 64-bit table
      {e + ".3.8.1.20.255", e + ".4.1.0"},                   // and the next group
      {f, f + ".1.1.1.2.1"},
      {f + ".1.3.1.6.9", f + ".1.6.1.6.1"},                  // past the statistics table
      {f + ".1.6.1.11.9", e + ".1.2.0"},                     // and the next subtree
  };
  for (const Case& c : cases) {
    e2e::RunResult r = tool("snmpgetnext", {c.from});
    std::vector<Varbind> got = parse_varbinds(r.out);
    ASSERT_EQ(got.size(), 1u) << c.from << ": " << r.out << r.err;
    EXPECT_EQ(got[0].oid, c.next) << c.from;
  }
}

// The object requests the agent has served, from its STATS reply (name;count pairs): its
// FCGET count (each object once, whether asked alone or within an FCGETM) and its FCGETM
// count (the exchanges that asked many objects).
struct ObjectRequests {
  int objects = 0, many = 0;
  bool operator==(const ObjectRequests&) const = default;
};
ObjectRequests object_requests(fc::System& sys) {
  std::istringstream in(sys.req("STATS"));
  ObjectRequests r;
  for (std::string name, count; std::getline(in, name, ';') && std::getline(in, count, ';');) {
    if (name == "FCGET ") r.objects = std::stoi(count);
    if (name == "FCGETM ") r.many = std::stoi(count);
  }
  return r;
}

TEST_F(SnmpTest, AWalkAsksEachValueOnce) {
  ASSERT_NO_FATAL_FAILURE(start(true, {"--cache", "600"}));
  e2e::RunResult tree = e2e::run(
      {e2e::bin("kavctl"), "127.0.0.1:" + std::to_string(sys_->port()), "tree", "--json"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  // One scan: every value but the REV asked once, in as few FCGETM exchanges as the tree made.
  json t = json::parse(tree.out);
  const int scan_objects = t["requests"].get<int>() - 1;
  const int scan_exchanges = t["exchanges"].get<int>() - 1;
  ASSERT_LT(scan_exchanges * 10, scan_objects);  // many objects to an exchange
  // The fixture's first answer made the one scan this cache lifetime allows.
  ObjectRequests before = object_requests(*sys_);
  std::vector<Varbind> got = walk("snmpwalk", kEnterprise);
  ASSERT_GT(got.size(), 150u);  // one GETNEXT per value: many more than the scans
  got = walk("snmpbulkwalk", kEnterprise);
  EXPECT_EQ(object_requests(*sys_), before);
  // After a set the next request scans anew: once.
  ASSERT_EQ(tool("snmpset", {kBlocked, "i", "2"}, "private").status, 0);
  before = object_requests(*sys_);
  got = walk("snmpwalk", kEnterprise);
  ObjectRequests after = object_requests(*sys_);
  EXPECT_EQ(after.objects - before.objects, scan_objects);
  // As few exchanges as the tree's (some values of a level may go alone).
  EXPECT_GT(after.many - before.many, 0);
  EXPECT_LE(after.many - before.many, scan_exchanges);
}

// With a refresh window the view is scanned again ahead of its expiry while managers keep
// asking: a request made after the cache's lifetime finds what the simulator changed in
// between with no scan of its own, and once nobody asks the scans stop.
TEST_F(SnmpTest, TheRefreshScansAheadWhileManagersAsk) {
  using std::chrono::steady_clock;
  const auto lifetime = std::chrono::seconds(2), window = std::chrono::seconds(5);
  ASSERT_NO_FATAL_FAILURE(start(true, {"--cache", "2", "--refresh", "5"}));
  e2e::RunResult tree = e2e::run(
      {e2e::bin("kavctl"), "127.0.0.1:" + std::to_string(sys_->port()), "tree", "--json"});
  ASSERT_EQ(tree.status, 0) << tree.err;
  const int scan_objects = json::parse(tree.out)["requests"].get<int>() - 1;
  // Three CRC errors in the still topology, five more now.
  ASSERT_EQ(e2e::run({e2e::bin("ifcsim"), "ctl", sys_->sock(), "raise", "200000E08B012345",
                      "invalid_crc", "5"}).status, 0);
  const std::string crcs = std::string(kFcMgmt) + ".1.6.1.11.1";
  const std::string crcs64 = std::string(kEnterprise) + ".3.8.1.9.32.0.0.224.139.1.35.69";
  // A whole scan after the raise, with no request from here: the refresh.
  const int base = object_requests(*sys_).objects;
  auto until = steady_clock::now() + std::chrono::seconds(30);
  while (object_requests(*sys_).objects < base + scan_objects && steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(object_requests(*sys_).objects, base + scan_objects) << "no refresh: " << sub_->err();
  // The refreshed view answers: the agent sees no request of its own. A refresh that
  // happens to fall within the request is no scan of the request's: asked again.
  bool unscanned = false;
  steady_clock::time_point asked;
  for (int attempt = 0; attempt < 5 && !unscanned; attempt++) {
    ObjectRequests before = object_requests(*sys_);
    asked = steady_clock::now();
    std::vector<Varbind> got = get({crcs, crcs64});
    ObjectRequests after = object_requests(*sys_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value, "8") << got[0].type;
    EXPECT_EQ(got[1].value, "8") << got[1].type;
    unscanned = after == before;
  }
  EXPECT_TRUE(unscanned) << "every request scanned the agent";
  // The refreshes go on for the window after that request, then stop.
  const int asked_at = object_requests(*sys_).objects;
  std::this_thread::sleep_until(asked + window + 2 * lifetime);
  const int idle = object_requests(*sys_).objects;
  EXPECT_GE(idle - asked_at, scan_objects) << "no refresh after the last request";
  std::this_thread::sleep_for(2 * lifetime);
  EXPECT_EQ(object_requests(*sys_).objects, idle) << "refreshes went on with nobody asking";
}

// fcmPortErrorsTable's columns and the simulator's port counters that fill them.
struct ErrorColumn {
  uint32_t column;
  const char* counter;
};
constexpr ErrorColumn kErrorColumns[] = {
    {6,  "link_failures"},   // fcmPortLinkFailures
    {7,  "loss_of_sync"},    // fcmPortLossofSynchs
    {8,  "loss_of_signal"},  // fcmPortLossofSignals
    {10, "bad_chars"},       // fcmPortInvalidTxWords
    {11, "invalid_crc"},     // fcmPortInvalidCRCs
};

TEST_F(SnmpTest, BulkwalkOfTheFcMgmtTablesShowsTheSimulatorsPorts) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Trouble on the links: a few CRC errors on one port, and more link failures than a
  // Counter32 holds on the other.
  const std::string ctl = e2e::bin("ifcsim");
  const std::string upper = "200000E08B06789A";
  ASSERT_EQ(e2e::run({ctl, "ctl", sys_->sock(), "raise", "200000E08B012345", "invalid_crc", "5"}).status, 0);
  ASSERT_EQ(e2e::run({ctl, "ctl", sys_->sock(), "raise", upper, "link_failures", "4294967297"}).status, 0);
  // The 64-bit count of the upper port once the cache has scanned anew.
  const std::string failures64 = std::string(kEnterprise) + ".3.8.1.13.32.0.0.224.139.6.120.154";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<Varbind> seen;
  while (std::chrono::steady_clock::now() < until) {
    seen = get({failures64});
    if (seen.size() == 1 && seen[0].type == "Counter64" && std::stoull(seen[0].value) > 1ull << 32) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].type, "Counter64") << seen[0].value;
  std::vector<Varbind> got = walk("snmpbulkwalk", kFcMgmt);
  std::map<std::string, Varbind> by_oid;
  for (const Varbind& v : got) by_oid[v.oid] = v;

  json topo = dump();
  std::map<std::string, std::string> want;
  auto row = [](uint32_t table, uint32_t column, uint32_t index) {
    return std::string(kFcMgmt) + ".1." + std::to_string(table) + ".1." + std::to_string(column) +
           "." + std::to_string(index);
  };
  auto wwn = [](const std::string& hex) {
    std::string b;
    for (size_t i = 0; i < 16; i += 2) b += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
  };
  uint32_t a = 0;
  for (const json& ad : topo["adapters"]) {
    uint32_t port = a * 8 + 1;
    want[row(1, 2, a + 1)] = wwn(ad["node"]["wwn"]);
    want[row(1, 3, a + 1)] = std::string("\x04", 1);  // host
    want[row(3, 1, port)] = std::to_string(a + 1);
    want[row(3, 2, port)] = wwn(ad["port"]["wwn"]);
    want[row(3, 3, port)] = wwn(ad["node"]["wwn"]);
    // The simulator's class of service n is bit n of FcClasses (bit 0 is classF).
    want[row(3, 6, port)] = std::string(1, char(0x80 >> ad["port"]["classes"].get<int>()));
    for (const ErrorColumn& c : kErrorColumns) {
      const json& counter = ad["port"]["counters"][c.counter];
      ASSERT_EQ(counter["rate"].get<double>(), 0) << c.counter;  // the still topology
      uint64_t count = uint64_t(counter["base"].get<double>());
      want[row(6, c.column, port)] = std::to_string(count & 0xFFFFFFFFu);  // Counter32
    }
    a++;
  }
  ASSERT_EQ(a, 2u);
  for (const auto& [oid, value] : want) {
    auto it = by_oid.find(oid);
    ASSERT_NE(it, by_oid.end()) << oid;
    EXPECT_EQ(it->second.value, value) << oid;
  }
  EXPECT_EQ(by_oid[row(3, 1, 1)].type, "Gauge32");
  EXPECT_EQ(by_oid[row(6, 11, 1)].value, "8");  // 3 and the 5 raised
  EXPECT_EQ(by_oid[row(6, 6, 9)].value, "1");   // 2^32 + 1 raised, in 32 bits
  EXPECT_EQ(seen[0].value, "4294967297");       // whole in the 64-bit object
  for (const ErrorColumn& c : kErrorColumns) EXPECT_EQ(by_oid[row(6, c.column, 1)].type, "Counter32");
  // Nothing made up: every row is one of these (no statistics per class, no zeros).
  EXPECT_EQ(got.size(), want.size());
}

TEST_F(SnmpTest, MissingAndInvalidInstancesAreNoSuchInstance) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string e = kEnterprise;
  const std::string port = ".32.0.0.224.139.1.35.69";  // 200000E08B012345
  const std::vector<std::string> instances = {
      e + ".3.5.1.3.32.0.0.224.139.1.35.70",      // a port WWN that is not there
      e + ".3.5.1.3.32.0.0.224.139.1.35",         // seven bytes of a WWN
      e + ".3.5.1.3.32.0.0.224.139.1.35.69.1",    // one sub-identifier too many
      e + ".3.5.1.3.32.0.0.224.139.1.35.300",     // no byte
      e + ".3.3.1.4.7.105.102.99.64.49.44",       // an adapter name shorter than its length
      e + ".3.3.1.4.70.105.102.99.64.49.44.48",   // longer than any name
      e + ".3.2.1.2.9",                           // no adapter 9
      e + ".4.9.1.3" + port,                      // a node WWN with no remote
      e + ".2.3.0.0",                             // a scalar's instance is .0
  };
  std::vector<Varbind> got = get(instances);
  ASSERT_EQ(got.size(), instances.size());
  for (const Varbind& v : got) {
    EXPECT_EQ(v.type, "exception") << v.oid;
    EXPECT_NE(v.value.find("No Such Instance"), std::string::npos) << v.oid << ": " << v.value;
  }
  got = get({e + ".9.9.0", e + ".3.5.1.99" + port});
  ASSERT_EQ(got.size(), 2u);
  for (const Varbind& v : got) EXPECT_NE(v.value.find("No Such Object"), std::string::npos) << v.oid;
  // The same request with a valid instance answers it.
  got = get({e + ".3.5.1.3" + port});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, "INTEGER");
}

int remote_blocked(const json& topo) {
  return topo["adapters"][0]["node"]["remote_nodes"][0]["blocked"].get<int>();
}

TEST_F(SnmpTest, SetOfABlockedRemoteNodeChangesTheSimulator) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  ASSERT_EQ(remote_blocked(dump()), 0);
  e2e::RunResult r = tool("snmpset", {kBlocked, "i", "1"}, "private");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(remote_blocked(dump()), 1);
  std::vector<Varbind> got = get({kBlocked});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, "1");  // the set is seen at once, not after the cache's lifetime

  struct Refused {
    std::vector<std::string> args;
    const char* reason;
  };
  const std::string port = ".32.0.0.224.139.1.35.69";
  const Refused refused[] = {
      {{std::string(kEnterprise) + ".3.5.1.3" + port, "i", "1"}, "notWritable"},  // speed: get only
      {{kBlocked, "s", "x"}, "wrongType"},
      {{kBlocked, "i", "-1"}, "wrongValue"},
      {{std::string(kEnterprise) + ".4.9.1.3.1.2.3", "i", "1"}, "noCreation"},
      {{std::string(kFcMgmt) + ".1.3.1.2.1", "x", "2000000000000000"}, "notWritable"},
  };
  for (const Refused& f : refused) {
    r = tool("snmpset", f.args, "private");
    EXPECT_NE(r.status, 0) << f.args[0];
    EXPECT_NE((r.out + r.err).find(f.reason), std::string::npos) << f.args[0] << ": " << r.err;
  }
  EXPECT_EQ(remote_blocked(dump()), 1);
}

TEST_F(SnmpTest, SetIsRefusedWhenTheAgentDoesNotServeFcset) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  e2e::RunResult r = tool("snmpset", {kBlocked, "i", "1"}, "private");
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("noAccess"), std::string::npos) << r.err;
  EXPECT_EQ(remote_blocked(dump()), 0);
}

TEST_F(SnmpTest, WalkEndsWithNoValuesWhenTheAgentIsGone) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(sys_->halt(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the cache's lifetime
  e2e::RunResult r = tool("snmpwalk", {kEnterprise});
  EXPECT_EQ(r.status, 0) << r.err;  // an answer, not the tool's time-out
  for (const Varbind& v : parse_varbinds(r.out))
    EXPECT_EQ(v.type, "exception") << v.oid << " = " << v.value;
  r = tool("snmpbulkwalk", {kFcMgmt});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Varbind& v : parse_varbinds(r.out)) EXPECT_EQ(v.type, "exception") << v.oid;
}

// A stand-in agent on a free port: silent (connections wait in its backlog, never answered)
// or answering every connection with the same bytes that are no reply of kavond's (a zero
// byte, high bytes, line ends) and closing.
class StandInAgent {
 public:
  explicit StandInAgent(bool garbage) {
    fd_ = e2e::listen_loopback(64, &port_);
    ok_ = fd_ >= 0;
    if (ok_ && garbage) thread_ = std::thread([this] { serve(); });
  }
  ~StandInAgent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  void serve() {
    static const char kGarbage[] = "\x00\xff\xfe" "Error\r\n:;|\x80" " .1.3.6\n\x01";
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ::send(c, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL);
      ::close(c);
      served_++;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

TEST_F(SnmpTest, AnAgentThatNeverAnswersDoesNotHoldSnmpdUp) {
  StandInAgent agent(false);
  ASSERT_TRUE(agent.ok());

  ASSERT_NO_FATAL_FAILURE(start_snmp(agent.port(), {"--timeout", "0.5"}));
  // Registered once snmpd's own objects answer and ours say there is nothing.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  e2e::RunResult r{};
  while (std::chrono::steady_clock::now() < until) {
    r = tool("snmpget", {std::string(kEnterprise) + ".3.1.0"});
    if (r.out.find("No Such Instance") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(r.out.find("No Such Instance"), std::string::npos) << r.out << r.err << sub_->err();
  // Every request is answered within the master's AgentX time-out: the walk completes.
  r = tool("snmpwalk", {kEnterprise});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Varbind& v : parse_varbinds(r.out)) EXPECT_EQ(v.type, "exception") << v.oid;
}

TEST_F(SnmpTest, AnAgentThatAnswersGarbageDoesNotHoldSnmpdUp) {
  StandInAgent agent(true);
  ASSERT_TRUE(agent.ok());
  ASSERT_NO_FATAL_FAILURE(start_snmp(agent.port(), {"--timeout", "0.5", "--cache", "0"}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (agent.served() == 0 && std::chrono::steady_clock::now() < until) {
    tool("snmpget", {std::string(kEnterprise) + ".3.1.0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(agent.served(), 0) << sub_->err();
  // Every request scans the garbage anew (no cache) and is answered: the walks complete.
  e2e::RunResult r = tool("snmpwalk", {kEnterprise});
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool("snmpbulkwalk", {kFcMgmt});
  EXPECT_EQ(r.status, 0) << r.err;
  // No count, WWN or number came of it: nothing below the adapters or nodes.
  for (const Varbind& v : parse_varbinds(r.out)) EXPECT_EQ(v.type, "exception") << v.oid;
  EXPECT_TRUE(sub_->running());
}

TEST_F(SnmpTest, ARestartedSnmpdIsReconnected) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(snmpd_->stop(), 0);
  snmpd_->start();
  ASSERT_TRUE(wait_answer()) << sub_->err();
  EXPECT_TRUE(sub_->running());
}

}  // namespace
