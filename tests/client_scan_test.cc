// The client library's tree scan against real agents: kavond with ifcsim's default
// topology (two adapters) checked value by value against ifcsim's own dump; a closed
// driver, a silent driver (from the start, in the middle, stopped), FCGET refused,
// an agent that cannot be reached or is lost; a fabric at the caps; and against a fake
// agent, the caps on the counts it reports, the request limit and the deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/scan.h"
#include "client/tree_json.h"
#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"
#include "tests/scan_support.h"
#include "tests/support/e2e.h"

namespace {

using namespace kavclient;
using nlohmann::json;

using scantest::local;
using scantest::still_values;
using scantest::values;

int count_error(const Tree& t, const std::string& error) {
  int n = 0;
  for (auto& [path, v] : values(t)) n += v["status"] == "error" && v["error"] == error;
  return n;
}

std::string hex(uint64_t v, int digits) {
  char buf[32];
  snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

TEST(ClientScan, DefaultTopologyValueByValue) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  json dump = json::parse(sys.ctl("dump"));
  for (unsigned parallel : {1u, 4u}) {
    SCOPED_TRACE("parallel " + std::to_string(parallel));
    ScanOptions so;
    so.parallel = parallel;
    Tree t = scan(local(sys.port()), so);
    ASSERT_TRUE(t.agent.reachable) << t.agent.error;
    EXPECT_EQ(t.agent.revision.text, "3.3 Build 40");
    EXPECT_EQ(t.agent.fcget, true);
    EXPECT_EQ(t.driver.up, true);
    EXPECT_FALSE(t.truncated);
    EXPECT_FALSE(t.out_of_time);
    EXPECT_TRUE(t.agent.error.empty());
    // Every value of the default topology is answered.
    for (auto& [path, v] : values(t)) EXPECT_EQ(v["status"], "ok") << path << " " << v.dump();
    EXPECT_EQ(t.host.mib_version.text, "Nimbrel 2.0");
    EXPECT_EQ(t.host.fcp_manual_id.number, dump["fcp_manual_id"]);

    const json& adapters = dump["adapters"];
    ASSERT_EQ(t.adapter_count.number, static_cast<int64_t>(adapters.size()));
    ASSERT_EQ(t.adapters.size(), 2u);
    ASSERT_EQ(t.nodes.size(), 2u);
    for (size_t i = 0; i < adapters.size(); ++i) {
      const json& da = adapters[i];
      const Adapter& a = t.adapters[i];
      EXPECT_EQ(a.name.text, da["name"]);
      EXPECT_EQ(a.bus_type.text, da["bus_name"]);
      EXPECT_EQ(a.model.text, da["model"]);
      EXPECT_EQ(a.loop_duplex.number, da["duplex"]);
      ASSERT_EQ(a.ports.size(), 1u);
      const Port& p = a.ports[0];
      const json& dp = da["port"];
      EXPECT_EQ(p.wwn.text, dp["wwn"]);
      EXPECT_EQ(p.port_wwn.text, dp["wwn"]);
      EXPECT_EQ(p.factory_wwn.text, dp["factory_wwn"]);
      EXPECT_EQ(p.speed.number, dp["speed"]);
      EXPECT_EQ(p.state.number, dp["state"]);
      EXPECT_EQ(p.vendor.text, dp["vendor"]);
      EXPECT_EQ(p.revision.text, dp["revision"]);
      EXPECT_EQ(p.serial_number.text, dp["serial_number"]);
      EXPECT_EQ(p.description.text, dp["description"]);
      EXPECT_EQ(p.driver_version.text, dp["version"]);
      EXPECT_EQ(p.fc_address.text, hex(dp["fc_address"], 6));
      EXPECT_GE(p.tx_seqs.number, dp["counters"]["tx_seqs"]["base"].get<double>());
      ASSERT_EQ(p.connectors.size(), 1u);
      EXPECT_EQ(p.connectors[0].phys_type.number, dp["phys_type"]);
      EXPECT_EQ(p.connectors[0].connector_type.number, dp["connector_type"]);
      EXPECT_EQ(p.connectors[0].link_state.number, dp["link_state"]);

      const json& dn = da["node"];
      const Node& n = t.nodes[i];
      EXPECT_EQ(n.wwn.text, dn["wwn"]);
      EXPECT_EQ(n.fcp.name.text, dn["name"]);
      EXPECT_EQ(n.fcp.status.text, dn["status"]);
      EXPECT_EQ(n.fcp.class_prefs.text, dn["class_prefs"]);
      const json& drs = dn["remote_nodes"];
      EXPECT_EQ(n.remote_node_count.number, static_cast<int64_t>(drs.size()));
      ASSERT_EQ(n.remote_nodes.size(), drs.size());
      for (size_t r = 0; r < drs.size(); ++r) {
        const json& dr = drs[r];
        const RemoteNode& rn = n.remote_nodes[r];
        EXPECT_EQ(rn.wwn.text, dr["wwn"]);
        EXPECT_EQ(rn.type.text, hex(dr["type"], 8));
        EXPECT_EQ(rn.scsi.target_id.number, dr["target_id"]);
        EXPECT_EQ(rn.scsi.blocked.number, dr["blocked"] == 0 ? 2 : 1);
        EXPECT_EQ(rn.scsi.service_class.number, dr["service_class"]);
        EXPECT_EQ(rn.scsi.scsi_type.number, dr["scsi_type"]);
        ASSERT_EQ(rn.ports.size(), dr["ports"].size());
        for (size_t k = 0; k < rn.ports.size(); ++k) {
          EXPECT_EQ(rn.ports[k].wwn.text, dr["ports"][k]["wwn"]);
          EXPECT_EQ(rn.ports[k].fc_address.text, hex(dr["ports"][k]["fc_address"], 6));
        }
        ASSERT_EQ(rn.luns.size(), dr["luns"].size());
        for (size_t l = 0; l < rn.luns.size(); ++l) {
          const json& dl = dr["luns"][l];
          EXPECT_EQ(rn.luns[l].scsi2.number, dl["scsi2"]);
          EXPECT_EQ(rn.luns[l].scsi3.text, dl["scsi3"]);
          EXPECT_EQ(rn.luns[l].inquiry.text, dl["description"]);
          EXPECT_EQ(rn.luns[l].inquiry_octets.text, dl["octets"]);
        }
      }
    }
    json j = to_json(t);
    EXPECT_EQ(j["nodes"][1]["adapter"], adapters[1]["name"]);
    ASSERT_FALSE(t.events.entries.empty());
    EXPECT_EQ(t.events.entries[0].text, "***** Started *****");
    EXPECT_EQ(t.events.next, static_cast<uint64_t>(t.events.size.number));
  }
}

// A fabric past the caps: more adapters than the scan takes, a remote node with more ports
// and LUNs than it takes beside many ordinary ones. Every entry the caps leave is there, in
// place and complete, however many values each exchange carries.
TEST(ClientScan, AFabricAtTheCaps) {
  const scantest::BigFabric f;
  e2e::TempDir dir;
  dir.write("topology.json", scantest::big_fabric(f));
  fc::Options o;
  o.sim_args = {"-t", dir.file("topology.json")};
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  json dump = json::parse(sys.ctl("dump"));
  ASSERT_EQ(dump["adapters"].size(), f.adapters);
  for (bool many : {true, false}) {
    SCOPED_TRACE(many ? "many to an exchange" : "one by one, parallel");
    ScanOptions so;
    so.many = many;
    so.parallel = many ? 1 : kMaxParallel;
    Tree t = scan(local(sys.port()), so);
    ASSERT_TRUE(t.agent.reachable) << t.agent.error;
    EXPECT_TRUE(t.agent.error.empty()) << t.agent.error;
    EXPECT_TRUE(t.truncated);
    EXPECT_FALSE(t.limited);
    EXPECT_TRUE(t.adapter_count.truncated);
    ASSERT_EQ(t.adapters.size(), kMaxAdapters);
    ASSERT_EQ(t.nodes.size(), kMaxNodes);
    for (size_t i = 0; i < kMaxAdapters; ++i) {
      const json& da = dump["adapters"][i];
      ASSERT_EQ(t.adapters[i].ports.size(), 1u);
      const Port& p = t.adapters[i].ports[0];
      EXPECT_EQ(p.wwn.text, da["port"]["wwn"]);
      ASSERT_EQ(p.connectors.size(), 1u);
      EXPECT_EQ(p.connectors[0].connector_type.number, da["port"]["connector_type"]);
      const Node& n = t.nodes[i];
      EXPECT_EQ(n.wwn.text, da["node"]["wwn"]);
      ASSERT_EQ(n.remote_nodes.size(), da["node"]["remote_nodes"].size());
      for (size_t r = 0; r < n.remote_nodes.size(); ++r) {
        const json& dr = da["node"]["remote_nodes"][r];
        const RemoteNode& rn = n.remote_nodes[r];
        EXPECT_EQ(rn.wwn.text, dr["wwn"]);
        EXPECT_EQ(rn.scsi.target_id.number, dr["target_id"]);
        size_t ports = std::min<size_t>(dr["ports"].size(), kMaxRemotePorts);
        size_t luns = std::min<size_t>(dr["luns"].size(), kMaxLuns);
        EXPECT_EQ(rn.port_count.truncated, ports < dr["ports"].size());
        EXPECT_EQ(rn.scsi.lun_count.truncated, luns < dr["luns"].size());
        ASSERT_EQ(rn.ports.size(), ports);
        ASSERT_EQ(rn.luns.size(), luns);
        for (size_t k = 0; k < ports; ++k) {
          EXPECT_EQ(rn.ports[k].wwn.text, dr["ports"][k]["wwn"]);
          EXPECT_EQ(rn.ports[k].fc_address.text, hex(dr["ports"][k]["fc_address"], 6));
        }
        for (size_t l = 0; l < luns; ++l) {
          EXPECT_EQ(rn.luns[l].index, l);
          EXPECT_EQ(rn.luns[l].scsi2.number, dr["luns"][l]["scsi2"]);
          EXPECT_EQ(rn.luns[l].scsi3.text, dr["luns"][l]["scsi3"]);
        }
      }
    }
    int not_ok = 0;
    for (auto& [path, v] : values(t)) {
      bool ok = v["status"] == "ok";
      not_ok += !ok;
      EXPECT_TRUE(ok) << path << " " << v.dump();
    }
    EXPECT_EQ(not_ok, 0);
    EXPECT_GT(t.requests, kMaxLuns * lun_fields().size());
    if (many) {
      EXPECT_LT(t.exchanges, t.requests / 20);
    }
  }
}

TEST(ClientScan, OrderAndShapeDoNotDependOnParallelRequests) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::vector<std::string> shapes;
  for (unsigned parallel : {1u, 3u, 8u}) {
    ScanOptions so;
    so.parallel = parallel;
    so.event_tail_bytes = 0;
    Tree t = scan(local(sys.port()), so);
    std::string shape;
    for (auto& [path, v] : values(t)) shape += path + "=" + v.value("oid", "") + "\n";
    shapes.push_back(shape);
    EXPECT_GT(t.requests, 150u);
  }
  EXPECT_EQ(shapes[0], shapes[1]);
  EXPECT_EQ(shapes[0], shapes[2]);
}

TEST(ClientScan, ManyObjectsPerExchangeGiveTheSameTree) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ScanOptions one;
  one.many = false;
  Tree alone = scan(local(sys.port()), one);
  Tree many = scan(local(sys.port()));
  auto a = still_values(alone), m = still_values(many);
  ASSERT_EQ(a.size(), m.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], m[i]) << a[i].first;
  EXPECT_EQ(alone.requests, many.requests);
  EXPECT_EQ(alone.exchanges, alone.requests);
  // A level per exchange, and the event log's reads.
  EXPECT_LT(many.exchanges, 16u) << many.requests << " values";
  EXPECT_TRUE(many.driver.up);
  EXPECT_EQ(many.adapters.size(), 2u);
}

TEST(ClientScan, AnAgentWithoutManyObjectsIsAskedValueByValue) {
  std::vector<std::string> seen;
  std::mutex mu;
  fake::Agent agent([&](const std::string& req) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req);
    if (req.rfind("FCGETM ", 0) == 0) return fake::closeNoReply();  // as to any unknown verb
    if (req == "REV") return fake::text("3.3 Build 40");
    if (req.ends_with(".3.1.0")) return fake::text("1");                   // one adapter
    if (req.ends_with(".3.2.1.2.0")) return fake::text("ifc@1,0");        // its name
    return fake::text("0");
  });
  ScanOptions so;
  so.event_tail_bytes = 0;
  Tree t = scan(local(agent.port()), so);
  ASSERT_TRUE(t.agent.reachable);
  ASSERT_EQ(t.adapters.size(), 1u);
  EXPECT_TRUE(t.adapters[0].name.ok());
  EXPECT_EQ(t.adapters[0].name.text, "ifc@1,0");
  {
    std::lock_guard<std::mutex> lock(mu);
    size_t tried = std::count_if(seen.begin(), seen.end(),
                                 [](const std::string& r) { return r.rfind("FCGETM ", 0) == 0; });
    EXPECT_EQ(tried, 1u) << "FCGETM is tried once a scan";
  }
  EXPECT_EQ(t.exchanges, t.requests + 1);
  so.many = false;
  Tree alone = scan(local(agent.port()), so);
  EXPECT_EQ(still_values(alone), still_values(t));
}

TEST(ClientScan, ClosedDriverCostsOneRequest) {
  fc::Options o;
  o.sim = false;  // no driver at IFC_DEVICE: the session never opens
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  Tree t = scan(local(sys.port()));
  ASSERT_TRUE(t.agent.reachable);
  EXPECT_EQ(t.driver.up, false);
  EXPECT_EQ(t.driver.reason, "Driver not opened");
  EXPECT_EQ(t.driver.oid, "3.1.0");
  EXPECT_EQ(count_error(t, "Driver not opened"), 1);
  EXPECT_TRUE(t.adapters.empty());
  EXPECT_TRUE(t.nodes.empty());
  // What the agent answers itself is still there.
  EXPECT_EQ(t.host.mib_version.text, "Nimbrel 2.0");
  EXPECT_TRUE(t.host.os.ok());
  EXPECT_EQ(t.host.fcp_manual_id.status, ValueStatus::skipped);
  EXPECT_EQ(t.host.fcp_manual_id.error, "driver down");
  EXPECT_EQ(t.node_count.status, ValueStatus::skipped);
  EXPECT_TRUE(t.events.size.ok());
  json j = to_json(t);
  EXPECT_EQ(j["driver"],
            json::parse(R"({"up": false, "reason": "Driver not opened", "oid": "3.1.0"})"));
  // REV, the adapter count, the host facts that need no driver, the event log.
  EXPECT_LE(t.requests, 2u + host_fields().size() + 1u + t.events.reads.size());
}

struct SilentCase {
  const char* name;
  const char* fault;    // ifcsim control command
  const char* down_at;  // the value that found the driver silent
  unsigned parallel;
  int max_timeouts;
};

TEST(ClientScan, SilentDriverCostsOneTimeout) {
  const std::string port0 = "200000E08B012345";
  const SilentCase cases[] = {
      {"from the start", "drop ZUL_GET_ADAPTER_COUNT always", "3.1.0", 1, 1},
      {"from the start, parallel", "drop ZUL_GET_ADAPTER_COUNT always", "3.1.0", 4, 1},
      {"in the middle", "drop FCPH_GET_PORT_SPEED_REQ always", "3.5.1.3.200000E08B012345", 1, 1},
      // Requests already sent when the driver fell silent each cost their time-out.
      {"in the middle, parallel", "drop FCPH_GET_PORT_SPEED_REQ always", nullptr, 4, 4},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    fc::Options o;
    o.ctl_first = {c.fault};
    fc::System sys(o);
    ASSERT_TRUE(sys.up());
    ScanOptions so;
    so.parallel = c.parallel;
    Tree t = scan(local(sys.port()), so);
    ASSERT_TRUE(t.agent.reachable);
    EXPECT_EQ(t.driver.up, false);
    EXPECT_EQ(t.driver.reason, "driver timeout");
    EXPECT_FALSE(t.out_of_time) << "the driver's time-out is the agent's reply, not the deadline";
    if (c.down_at != nullptr) {
      EXPECT_EQ(t.driver.oid, c.down_at);
    }
    int timeouts = count_error(t, "driver timeout");
    EXPECT_GE(timeouts, 1);
    EXPECT_LE(timeouts, c.max_timeouts);
    int skipped = 0;
    for (auto& [path, v] : values(t))
      skipped += v["status"] == "skipped" && v["error"] == "driver down";
    EXPECT_GT(skipped, 0);
    if (std::string(c.down_at ? c.down_at : "").rfind("3.5.1.3", 0) == 0) {
      // Found at the first port: what came before is there, the rest of the driver's
      // values are skipped, the agent's own values are still asked.
      ASSERT_EQ(t.adapters.size(), 2u);
      const Port& p = t.adapters[0].ports.at(0);
      EXPECT_EQ(p.wwn.text, port0);
      EXPECT_EQ(p.hardware.text, "HBA");
      EXPECT_EQ(p.vendor.status, ValueStatus::skipped);
      EXPECT_EQ(t.adapters[1].ports.at(0).speed.error, "driver down");
      EXPECT_TRUE(t.nodes.at(0).fcp.name.ok());
    }
  }
}

TEST(ClientScan, StoppedDriver) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  sys.sim().signal(SIGTERM);
  ASSERT_EQ(sys.sim().wait(), 0);
  Tree t = scan(local(sys.port()));
  ASSERT_TRUE(t.agent.reachable);
  EXPECT_EQ(t.driver.up, false);
  EXPECT_TRUE(t.driver.reason == "driver timeout" || t.driver.reason == "Driver not opened")
      << t.driver.reason;
  EXPECT_LE(count_error(t, "driver timeout"), 1);
  EXPECT_TRUE(t.adapters.empty());
}

TEST(ClientScan, FcgetRefused) {
  fc::Options o;
  o.fcget = false;
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  Tree t = scan(local(sys.port()));
  ASSERT_TRUE(t.agent.reachable);
  EXPECT_EQ(t.agent.fcget, false);
  EXPECT_FALSE(t.driver.up.has_value()) << "nothing told whether the driver is there";
  EXPECT_EQ(t.requests, 2u) << "REV and the one refused FCGET";
  EXPECT_EQ(t.adapter_count.error, "FCGET  disabled");
  EXPECT_EQ(t.host.os.error, "FCGET disabled");
  EXPECT_EQ(t.events.size.status, ValueStatus::skipped);
  EXPECT_EQ(to_json(t)["driver"]["up"], nullptr);
}

TEST(ClientScan, UnreachableAndLostAgents) {
  Tree t = scan(local(e2e::free_port()));
  EXPECT_FALSE(t.agent.reachable);
  EXPECT_NE(t.agent.error.find("Connection refused"), std::string::npos) << t.agent.error;
  EXPECT_EQ(t.requests, 1u);
  EXPECT_EQ(t.host.os.error, "agent unreachable");
  EXPECT_EQ(to_json(t)["agent"]["reachable"], false);

  Tree nx = scan(Target{"nosuch.invalid", 5678});
  EXPECT_FALSE(nx.agent.reachable);
  EXPECT_EQ(nx.agent.error.rfind("resolve nosuch.invalid: ", 0), 0u) << nx.agent.error;
  EXPECT_EQ(nx.requests, 0u);

  // An agent that stops answering in the middle: one time-out, the rest skipped.
  fake::Agent agent([](const std::string& req) {
    if (req == "REV") return fake::text("3.3 Build 40");
    if (req.find(".3.3.1.0") != std::string::npos) return fake::text("1");
    if (req.find(".3.3.2.1.2.0") != std::string::npos) return fake::hang();
    return fake::text("Error: no such object");
  });
  ScanOptions so;
  so.timeout = std::chrono::milliseconds(300);
  Tree lost = scan(local(agent.port()), so);
  EXPECT_TRUE(lost.agent.reachable);
  EXPECT_EQ(lost.agent.error, "lost at 3.2.1.2.0: reply: time-out after 300 ms");
  ASSERT_EQ(lost.adapters.size(), 1u);
  EXPECT_EQ(lost.adapters[0].name.status, ValueStatus::failed);
  EXPECT_EQ(lost.nodes.size(), 0u);
  EXPECT_EQ(lost.events.size.error, "agent lost");
}

TEST(ClientScan, CountsAreCappedAndSaySo) {
  const std::string node = "100000E08B012345";
  const std::string remote = "200000203711A001";
  std::map<std::string, std::string> objects = {
      {"3.1.0", "1000"},
      {"4.1.0", "1"},
      {"4.2.1.2.0", node},
      {"4.3.1.3." + node, "2000000000"},
      {"4.7.1.2." + node + ".0", remote},
      {"4.9.1.4." + node + "." + remote, "5000"},
  };
  fake::Agent agent(fake::objects(objects));
  ScanOptions so;
  so.event_tail_bytes = 0;
  Tree t = scan(local(agent.port()), so);
  ASSERT_TRUE(t.agent.reachable);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.adapter_count.number, 1000);
  EXPECT_TRUE(t.adapter_count.truncated);
  EXPECT_EQ(t.adapter_count.cap, kMaxAdapters);
  EXPECT_EQ(t.adapters.size(), kMaxAdapters);
  ASSERT_EQ(t.nodes.size(), 1u);
  const Node& n = t.nodes[0];
  EXPECT_EQ(n.remote_node_count.number, 2000000000);
  EXPECT_EQ(n.remote_node_count.cap, kMaxRemoteNodes);
  ASSERT_EQ(n.remote_nodes.size(), kMaxRemoteNodes);
  EXPECT_TRUE(n.remote_nodes[0].wwn.ok());
  EXPECT_EQ(n.remote_nodes[1].wwn.error, "no such object");
  EXPECT_EQ(n.remote_nodes[0].luns.size(), kMaxLuns);
  EXPECT_TRUE(n.remote_nodes[0].scsi.lun_count.truncated);
  json j = to_json(t);
  EXPECT_EQ(j["nodes"][0]["remote_node_count"]["cap"], 4096);
  EXPECT_EQ(j["truncated"], true);
  // Never more requests than the capped lists need.
  EXPECT_LT(t.requests, 2u + 8u + 4096u * 4u + 4096u + 100u);

  // The request limit keeps the tree within its bounds.
  so.max_requests = 500;
  Tree small = scan(local(agent.port()), so);
  EXPECT_TRUE(small.limited);
  EXPECT_LE(small.requests, 500u);
  EXPECT_EQ(to_json(small)["limited"], true);
}

TEST(ClientScan, DeadlineSkipsWhatIsLeft) {
  fake::Agent agent([](const std::string& req) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (req == "REV") return fake::text("3.3 Build 40");
    return fake::text("1");
  });
  ScanOptions so;
  so.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  Tree t = scan(local(agent.port()), so);
  ASSERT_TRUE(t.agent.reachable);
  int skipped = 0;
  for (auto& [path, v] : values(t)) skipped += v["status"] == "skipped" && v["error"] == "deadline";
  EXPECT_GT(skipped, 0);
  EXPECT_TRUE(t.agent.error.empty()) << "a deadline is not a lost agent: " << t.agent.error;
  EXPECT_TRUE(t.out_of_time);
  EXPECT_EQ(to_json(t)["out_of_time"], true);
}

// The one who wants the tree hangs up while a request waits: that request ends, the rest is
// skipped as at the deadline, and the agent is not taken as lost.
TEST(ClientScan, AHangUpEndsTheScanAsItsDeadline) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fake::Agent agent([&](const std::string& req) {
    if (req == "REV") return fake::text("3.3 Build 40");
    if (req.find(".3.1.0") != std::string::npos) return fake::text("1");
    if (req.find(".3.2.1.2.0") != std::string::npos) {
      close(pair[1]);  // the asker goes while this request waits
      return fake::hang();
    }
    return fake::text("0");
  });
  ScanOptions so;
  so.many = false;
  so.timeout = std::chrono::minutes(5);
  so.hangup_fd = pair[0];
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Tree t = scan(local(agent.port()), so);
  close(pair[0]);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(t.agent.reachable);
  EXPECT_TRUE(t.out_of_time);
  EXPECT_TRUE(t.agent.error.empty()) << "a hang-up is not a lost agent: " << t.agent.error;
  ASSERT_EQ(t.adapters.size(), 1u);
  EXPECT_EQ(t.adapters[0].name.error, "deadline (reply: time-out after 300000 ms)");
  EXPECT_EQ(t.events.size.error, "deadline");
}

// The deadline bounds REV as well: an agent that accepts and never answers costs the time
// left, not the request's own time-out; a time-out of the request's own is no deadline.
TEST(ClientScan, DeadlineBoundsRev) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  fake::Agent agent([](const std::string&) { return fake::hang(); });
  struct Case {
    const char* name;
    milliseconds deadline;  // from the start; negative: already passed
    milliseconds timeout;   // of each request
    bool out_of_time;
    const char* error;  // in agent.error
    uint32_t requests;
  };
  const Case cases[] = {
      {"cut by the deadline", milliseconds(300), milliseconds(10000), true, "deadline (", 1},
      {"deadline passed before REV", milliseconds(-1), milliseconds(10000), true,
       "deadline before REV", 0},
      {"its own time-out", milliseconds(10000), milliseconds(300), false, "time-out after 300 ms",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanOptions so;
    so.timeout = c.timeout;
    steady_clock::time_point start = steady_clock::now();
    so.deadline = start + c.deadline;
    Tree t = scan(local(agent.port()), so);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5)) << "REV waited past both";
    EXPECT_FALSE(t.agent.reachable);
    EXPECT_EQ(t.out_of_time, c.out_of_time);
    EXPECT_NE(t.agent.error.find(c.error), std::string::npos) << t.agent.error;
    if (!c.out_of_time) {
      EXPECT_EQ(t.agent.error.find("deadline"), std::string::npos);
    }
    EXPECT_EQ(t.requests, c.requests);
    EXPECT_EQ(t.host.os.error, c.out_of_time ? "deadline" : "agent unreachable");
  }
}

// The port counters: the 64-bit object where the agent answers it, its 32-bit twin where the
// driver does not keep it (ifcsim's extended_counters off) or the agent does not know it (an
// older agent, stood in for by a proxy that answers its "No such member"); the objects
// without a twin stay unanswered.
TEST(ClientScan, CountersPreferTheir64BitObjects) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  json dump = json::parse(sys.ctl("dump"));
  const std::string w = dump["adapters"][0]["port"]["wwn"];
  const json& dc = dump["adapters"][0]["port"]["counters"];
  ScanOptions so;
  so.event_tail_bytes = 0;

  Tree wide = scan(local(sys.port()), so);
  ASSERT_EQ(wide.adapters.size(), 2u);
  const Port& p = wide.adapters[0].ports.at(0);
  struct {
    const Value& v;
    const char* oid;
    const char* key;
  } answered[] = {
      {p.tx_bytes, "3.8.1.3.", "tx_bytes"},          {p.invalid_crc, "3.8.1.9.", "invalid_crc"},
      {p.loss_of_sync, "3.8.1.12.", "loss_of_sync"}, {p.rx_discards, "3.8.1.8.", "rx_discards"},
      {p.tx_frames, "3.8.1.14.", "tx_frames"},
  };
  for (const auto& a : answered) {
    EXPECT_EQ(a.v.oid, a.oid + w);
    EXPECT_TRUE(a.v.ok()) << a.v.error;
    EXPECT_TRUE(a.v.wide) << a.oid;
    EXPECT_GE(a.v.number, dc[a.key]["base"].get<double>()) << a.oid;
  }

  ASSERT_EQ(sys.ctl("set /adapters/0/port/extended_counters false"), "ok");
  Tree narrow = scan(local(sys.port()), so);
  const Port& q = narrow.adapters.at(0).ports.at(0);
  EXPECT_EQ(q.tx_bytes.oid, "3.7.1.17." + w);
  EXPECT_TRUE(q.tx_bytes.ok());
  EXPECT_FALSE(q.tx_bytes.wide);
  EXPECT_EQ(q.invalid_crc.oid, "3.7.1.23." + w);  // its twin is not kept either
  EXPECT_EQ(q.invalid_crc.status, ValueStatus::unsupported);
  EXPECT_EQ(q.tx_frames.oid, "3.8.1.14." + w);
  EXPECT_EQ(q.tx_frames.status, ValueStatus::unsupported);
  EXPECT_EQ(to_json(narrow)["adapters"][0]["ports"][0]["tx_bytes"]["oid"], "3.7.1.17." + w);
  // The other adapter's port keeps its 64-bit objects.
  EXPECT_EQ(narrow.adapters.at(1).ports.at(0).tx_bytes.oid.rfind("3.8.1.3.", 0), 0u);
  ASSERT_EQ(sys.ctl("set /adapters/0/port/extended_counters true"), "ok");

  std::vector<std::string> asked;
  std::mutex mu;
  fake::Agent older([&](const std::string& req) {
    {
      std::lock_guard<std::mutex> g(mu);
      asked.push_back(req);
    }
    // An agent from before the 64-bit objects knows no FCGETM either.
    if (req.rfind("FCGETM ", 0) == 0) return fake::closeNoReply();
    const std::string hc = "FCGET .1.3.6.1.4.1.32473.3.3.8.";
    if (req.rfind(hc, 0) == 0) return fake::text("Error: No such member(" + req.substr(6) + ")");
    return fake::text(sys.req(req));
  });
  Tree old = scan(local(older.port()), so);
  const Port& o = old.adapters.at(0).ports.at(0);
  EXPECT_EQ(o.tx_bytes.oid, "3.7.1.17." + w);
  EXPECT_TRUE(o.tx_bytes.ok());
  EXPECT_FALSE(o.tx_bytes.wide);
  EXPECT_EQ(o.invalid_crc.oid, "3.7.1.23." + w);
  EXPECT_EQ(o.invalid_crc.number, dc["invalid_crc"]["base"].get<int64_t>());
  EXPECT_EQ(o.tx_frames.status, ValueStatus::error);
  EXPECT_EQ(o.tx_frames.error.rfind("No such member(", 0), 0u);
  // Each twin asked once, and only after its 64-bit object.
  std::lock_guard<std::mutex> g(mu);
  auto at = [&](const std::string& oid) {
    return std::find(asked.begin(), asked.end(), "FCGET .1.3.6.1.4.1.32473.3." + oid + "." + w) -
           asked.begin();
  };
  EXPECT_LT(at("3.8.1.3"), at("3.7.1.17"));
  EXPECT_LT(at("3.7.1.17"), static_cast<long>(asked.size()));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "FCGET .1.3.6.1.4.1.32473.3.3.7.1.17." + w), 1);
}

}  // namespace
