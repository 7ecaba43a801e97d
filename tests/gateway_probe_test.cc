// kavgate's /probe against real processes: ifcsim with its built-in topology, kavond, and
// kavgate. The metrics are checked series by series against ifcsim's own dump; changes made
// through ifcsim's control socket show in the next probe; a stopped agent, a closed or silent
// driver, an agent silent on REV, targets outside the file, a wrapping counter, and promtool's
// check of the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;
using Labels = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

constexpr double kSpeedUnit = 12.5e6;  // bytes per second of speed code 1

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hex24(uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06llx", static_cast<unsigned long long>(v));
  return buf;
}

// What a series must show: an exact text, or a counter between two bounds.
struct Expect {
  std::string exact;
  double low = 0, high = 0;
};

class ProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = Clock::now();
    sys_ = std::make_unique<fc::System>();
    ASSERT_TRUE(sys_->up());
    gate_ = std::make_unique<gw::Gateway>(gw::GatewayOptions{
        gw::targets_file({{target(), "local"}, {"127.0.0.1:1", "nowhere"}}), {}});
    ASSERT_TRUE(gate_->up()) << gate_->proc().err();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(sys_->port()); }
  json dump() { return json::parse(sys_->ctl("dump")); }
  gw::Reply probe() { return gate_->probe(target()); }

  // A counter of the topology: between its base and where its rate took it by now.
  Expect counter(const json& c) {
    double secs = std::chrono::duration<double>(Clock::now() - start_).count() + 1;
    double base = c.is_object() ? c["base"].get<double>() : c.get<double>();
    double rate = c.is_object() ? c["rate"].get<double>() : 0;
    return {"", base, base + rate * secs};
  }

  // Every kavon_fibrechannel_ series of the default topology, from the simulator's dump.
  std::map<std::string, std::map<Labels, Expect>> expected(const json& topo) {
    std::map<std::string, std::map<Labels, Expect>> e;
    const char* speeds[] = {"", "12.5 MB/s", "25 MB/s", "", "50 MB/s"};
    e["kavon_fibrechannel_adapters"][{}] = {std::to_string(topo["adapters"].size())};
    for (const json& a : topo["adapters"]) {
      std::string fc = a["name"];
      std::string bus = fc.substr(fc.find('@') + 1);
      std::string loc =
          "Bus " + bus.substr(0, bus.find(',')) + ", Slot " + bus.substr(bus.find(',') + 1);
      e["kavon_fibrechannel_adapter_info"][{{"fc_host", fc},
                                            {"model", a["model"]},
                                            {"bus_type", a["bus_name"]},
                                            {"bus_location", loc}}] = {"1"};
      e["kavon_fibrechannel_adapter_ports"][{{"fc_host", fc}}] = {"1"};

      const json& p = a["port"];
      Labels port = {{"fc_host", fc}, {"port_name", lower(p["wwn"])}};
      Labels info = port;
      info["port_id"] = hex24(p["fc_address"]);
      info["port_state"] = p["state"].get<int>() ? "Active" : "Disabled";
      info["speed"] = speeds[p["speed"].get<int>()];
      info["manufacturer"] = p["vendor"];
      info["serial_number"] = p["serial_number"];
      info["driver_version"] = p["version"];
      info["symbolic_name"] = p["description"];
      info["supported_classes"] = "Class " + std::to_string(p["classes"].get<int>());
      e["kavon_fibrechannel_info"][info] = {"1"};
      e["kavon_fibrechannel_speed_bytes"][port] = {
          std::to_string(int64_t(p["speed"].get<int>() * kSpeedUnit))};
      e["kavon_fibrechannel_port_enabled"][port] = {p["state"].get<int>() ? "1" : "0"};
      e["kavon_fibrechannel_link_up"][port] = {p["link_state"].get<int>() ? "1" : "0"};
      const json& pc = p["counters"];
      e["kavon_fibrechannel_link_transitions_total"][port] = counter(pc["link_transitions"]);
      e["kavon_fibrechannel_tx_sequences_total"][port] = counter(pc["tx_seqs"]);
      e["kavon_fibrechannel_rx_sequences_total"][port] = counter(pc["rx_seqs"]);
      e["kavon_fibrechannel_tx_bytes_total"][port] = counter(pc["tx_bytes"]);
      e["kavon_fibrechannel_rx_bytes_total"][port] = counter(pc["rx_bytes"]);
      e["kavon_fibrechannel_tx_errors_total"][port] = counter(pc["tx_errors"]);
      e["kavon_fibrechannel_rx_errors_total"][port] = counter(pc["rx_errors"]);
      // The port layer's extension, by node_exporter's names where it has the counter.
      const std::pair<const char*, const char*> extension[] = {
          {"tx_discards_total", "tx_discards"},
          {"dumped_frames_total", "rx_discards"},
          {"invalid_crc_total", "invalid_crc"},
          {"invalid_tx_words_total", "bad_chars"},
          {"loss_of_signal_total", "loss_of_signal"},
          {"loss_of_sync_total", "loss_of_sync"},
          {"link_failure_total", "link_failures"},
          {"tx_frames_total", "tx_frames"},
          {"rx_frames_total", "rx_frames"},
          {"tx_words_total", "tx_words"},
          {"rx_words_total", "rx_words"},
          {"error_frames_total", "error_frames"},
      };
      for (const auto& [metric, key] : extension)
        e[std::string("kavon_fibrechannel_") + metric][port] = counter(pc[key]);
      for (const auto& [metric, key] :
           {std::pair{"kavon_fibrechannel_fcp_input_bytes_total", "fcp_input_mb"},
            std::pair{"kavon_fibrechannel_fcp_output_bytes_total", "fcp_output_mb"}}) {
        Expect mib = counter(pc[key]);
        e[metric][port] = {"", mib.low * 1048576, mib.high * 1048576};
      }

      const json& n = a["node"];
      Labels node = {{"fc_host", fc}, {"node_name", lower(n["wwn"])}};
      const json& nc = n["counters"];
      e["kavon_fibrechannel_node_ports"][node] = {"1"};
      e["kavon_fibrechannel_remote_nodes"][node] = {std::to_string(n["remote_nodes"].size())};
      // The FCP view and the node's own counters come from the same simulated counters.
      for (const char* prefix : {"kavon_fibrechannel_fcp_", "kavon_fibrechannel_node_"}) {
        std::string f = prefix;
        e[f + "tx_operations_total"][node] = counter(nc["send_ops"]);
        e[f + "rx_operations_total"][node] = counter(nc["rcv_ops"]);
        e[f + "tx_bytes_total"][node] = counter(nc["send_bytes"]);
        e[f + "rx_bytes_total"][node] = counter(nc["rcv_bytes"]);
        e[f + "tx_errors_total"][node] = counter(nc["send_errors"]);
        e[f + "rx_errors_total"][node] = counter(nc["rcv_errors"]);
        e[f + "tx_discards_total"][node] = counter(nc["send_discard"]);
        e[f + "rx_discards_total"][node] = counter(nc["rcv_discard"]);
      }
      for (const json& r : n["remote_nodes"]) {
        Labels rem = node;
        rem["remote_node_name"] = lower(r["wwn"]);
        e["kavon_fibrechannel_remote_node_ports"][rem] = {std::to_string(r["ports"].size())};
        e["kavon_fibrechannel_remote_node_blocked"][rem] = {r["blocked"].get<int>() ? "1" : "0"};
        e["kavon_fibrechannel_remote_node_luns"][rem] = {std::to_string(r["luns"].size())};
        for (const json& rp : r["ports"]) {
          Labels l = rem;
          l["remote_port_name"] = lower(rp["wwn"]);
          l["port_id"] = hex24(rp["fc_address"]);
          e["kavon_fibrechannel_remote_port_info"][l] = {"1"};
        }
        for (const json& lun : r["luns"]) {
          Labels l = rem;
          l["lun"] = std::to_string(lun["scsi2"].get<int>());
          l["inquiry"] = lun["description"];
          e["kavon_fibrechannel_lun_info"][l] = {"1"};
        }
      }
    }
    return e;
  }

  Clock::time_point start_;
  std::unique_ptr<fc::System> sys_;
  std::unique_ptr<gw::Gateway> gate_;
};

TEST_F(ProbeTest, DefaultTopologySeriesBySeries) {
  json topo = dump();
  gw::Reply r = probe();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  std::vector<gw::Sample> samples = gw::parse_samples(r.body);
  auto want = expected(topo);

  std::set<std::string> seen;
  for (const gw::Sample& s : samples)
    if (s.name.rfind("kavon_fibrechannel_", 0) == 0) seen.insert(s.name);
  std::set<std::string> families;
  for (const auto& [name, series] : want) families.insert(name);
  EXPECT_EQ(seen, families);

  for (const auto& [name, series] : want) {
    auto got = gw::family(samples, name);
    std::set<Labels> got_sets, want_sets;
    for (const auto& [l, v] : got) got_sets.insert(l);
    for (const auto& [l, v] : series) want_sets.insert(l);
    EXPECT_EQ(got_sets, want_sets) << name;
    for (const auto& [labels, expect] : series) {
      auto it = got.find(labels);
      if (it == got.end()) continue;
      if (!expect.exact.empty()) {
        EXPECT_EQ(it->second, expect.exact) << name;
      } else {
        double v = std::stod(it->second);
        EXPECT_GE(v, expect.low) << name;
        EXPECT_LE(v, expect.high) << name;
      }
    }
  }

  // The agent's own series.
  EXPECT_EQ(gw::family(samples, "kavon_driver_up")[{}], "1");
  EXPECT_EQ(gw::family(samples, "kavon_agent_fcget_enabled")[{}], "1");
  EXPECT_EQ((gw::family(samples, "kavon_agent_info")[{{"revision", "3.3 Build 40"}}]), "1");
  EXPECT_EQ(gw::family(samples, "kavon_host_processors")[{}],
            std::to_string(::sysconf(_SC_NPROCESSORS_CONF)));
  ASSERT_EQ(gw::family(samples, "kavon_host_info").size(), 1u);
  EXPECT_GT(std::stod(gw::family(samples, "kavon_scrape_duration_seconds")[{}]), 0);
}

TEST_F(ProbeTest, HelpAndTypeOfEveryFamily) {
  gw::Reply r = probe();
  ASSERT_EQ(r.status, 200);
  std::istringstream in(r.body);
  std::string line;
  std::map<std::string, std::string> help, type;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string hash, kind, name, rest;
    w >> hash >> kind >> name;
    std::getline(w, rest);
    if (hash != "#") continue;
    EXPECT_EQ(kind == "HELP" ? help.count(name) : type.count(name), 0u) << "twice: " << line;
    (kind == "HELP" ? help : type)[name] = rest.substr(1);
  }
  for (const auto& [name, t] : type) {
    EXPECT_TRUE(help.count(name)) << name;
    EXPECT_EQ(t == "counter", name.size() > 6 && name.ends_with("_total")) << name;
    // Help texts of the tree's objects end with the object suffixes they come from.
    if (name.rfind("kavon_fibrechannel_", 0) == 0) {
      EXPECT_TRUE(std::regex_search(help[name], std::regex(R"(\([0-9.]+(, [0-9.]+)*\)$)")))
          << name << ": " << help[name];
    }
  }
  EXPECT_TRUE(help["kavon_fibrechannel_tx_bytes_total"].ends_with("(3.8.1.3, 3.7.1.17)"));
  EXPECT_TRUE(help["kavon_fibrechannel_link_up"].ends_with("(3.6.1.3)"));
  EXPECT_TRUE(help["kavon_fibrechannel_remote_node_blocked"].ends_with("(4.9.1.3)"));
}

TEST_F(ProbeTest, PromtoolChecksTheOutput) {
  gw::Reply r = probe();
  ASSERT_EQ(r.status, 200);
  e2e::ProcessOptions o;
  o.stdin_text = r.body;
  e2e::RunResult check = e2e::run({gw::program("promtool"), "check", "metrics"}, o);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
}

// Counters raised on the simulated link show in the next probe; a port whose driver keeps
// no 64-bit counters still has its byte counters (from the 32-bit objects) and no error
// counters at all, never zeros.
TEST_F(ProbeTest, RaisedCountersAndAPortWithout64BitCounters) {
  auto port0 = Labels{{"fc_host", "ifc@1,0"}, {"port_name", "200000e08b012345"}};
  auto port1 = Labels{{"fc_host", "ifc@2,1"}, {"port_name", "200000e08b06789a"}};
  std::vector<gw::Sample> before = gw::parse_samples(probe().body);
  uint64_t crc = std::stoull(gw::family(before, "kavon_fibrechannel_invalid_crc_total")[port0]);
  ASSERT_EQ(sys_->ctl("raise 200000E08B012345 invalid_crc 40").rfind("ok ", 0), 0u);
  ASSERT_EQ(sys_->ctl("raise ifc@1,0 tx_frames 5000000000").rfind("ok ", 0), 0u);
  ASSERT_EQ(sys_->ctl("set /adapters/1/port/extended_counters false"), "ok");

  std::vector<gw::Sample> after = gw::parse_samples(probe().body);
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_invalid_crc_total")[port0],
            std::to_string(crc + 40));
  EXPECT_GE(std::stod(gw::family(after, "kavon_fibrechannel_tx_frames_total")[port0]), 5e9);
  for (const char* name :
       {"kavon_fibrechannel_invalid_crc_total", "kavon_fibrechannel_tx_frames_total",
        "kavon_fibrechannel_loss_of_sync_total"})
    EXPECT_EQ(gw::family(after, name).count(port1), 0u) << name;
  json topo = dump();
  EXPECT_GE(std::stod(gw::family(after, "kavon_fibrechannel_tx_bytes_total")[port1]),
            topo["adapters"][1]["port"]["counters"]["tx_bytes"]["base"].get<double>());
}

TEST_F(ProbeTest, APortTakenOfflineAndARemoteNodeBlockedShowInTheNextProbe) {
  auto port0 = Labels{{"fc_host", "ifc@1,0"}, {"port_name", "200000e08b012345"}};
  auto port1 = Labels{{"fc_host", "ifc@2,1"}, {"port_name", "200000e08b06789a"}};
  Labels node0 = {{"fc_host", "ifc@1,0"}, {"node_name", "100000e08b012345"}};
  Labels rem0 = node0, rem1 = node0;
  rem0["remote_node_name"] = "200000203711a001";
  rem1["remote_node_name"] = "200000203711b002";

  auto before = gw::parse_samples(probe().body);
  EXPECT_EQ(gw::family(before, "kavon_fibrechannel_link_up")[port0], "1");
  EXPECT_EQ(gw::family(before, "kavon_fibrechannel_port_enabled")[port0], "1");
  EXPECT_EQ(gw::family(before, "kavon_fibrechannel_remote_node_blocked")[rem0], "0");
  EXPECT_EQ(gw::family(before, "kavon_fibrechannel_remote_node_blocked")[rem1], "1");

  ASSERT_EQ(sys_->ctl("set /adapters/0/port/link_state 0"), "ok");
  ASSERT_EQ(sys_->ctl("set /adapters/0/port/state 0"), "ok");
  ASSERT_EQ(sys_->ctl("set /adapters/0/node/remote_nodes/0/blocked 1"), "ok");
  ASSERT_EQ(sys_->ctl("set /adapters/0/node/remote_nodes/1/blocked 0"), "ok");

  auto after = gw::parse_samples(probe().body);
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_link_up")[port0], "0");
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_port_enabled")[port0], "0");
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_link_up")[port1], "1");
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_port_enabled")[port1], "1");
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_remote_node_blocked")[rem0], "1");
  EXPECT_EQ(gw::family(after, "kavon_fibrechannel_remote_node_blocked")[rem1], "0");
  bool disabled = false;
  for (const auto& [l, v] : gw::family(after, "kavon_fibrechannel_info"))
    if (l.at("port_name") == "200000e08b012345") disabled = l.at("port_state") == "Disabled";
  EXPECT_TRUE(disabled);
}

TEST_F(ProbeTest, RefusalsAndAStoppedAgent) {
  gw::Reply missing = gate_->get("/probe");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "missing parameter target (target=HOST:PORT)\n");
  EXPECT_EQ(gate_->probe("host:99999").status, 400);
  gw::Reply two_lines = gate_->probe("a%0Ab");  // a line end in the target
  EXPECT_EQ(two_lines.status, 400);
  EXPECT_EQ(two_lines.body, "target a b is not HOST or HOST:PORT\n");

  gw::Reply denied = gate_->probe("127.0.0.1:2");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body,
            "target 127.0.0.1:2 is not in the targets file (see --targets and --any-target)\n");

  // A listed target where nothing listens, and the listed agent by its name, once stopped.
  // Both answer 200: kavon_up 0 with the reason, the probe's duration, and nothing else.
  gw::Reply nowhere = gate_->probe("127.0.0.1:1");
  EXPECT_EQ(nowhere.status, 200);
  EXPECT_EQ(gw::verdict(nowhere.body).up, "0") << nowhere.body;
  EXPECT_EQ(gw::verdict(nowhere.body).reason, "refused") << nowhere.body;
  std::set<std::string> names;
  for (const gw::Sample& s : gw::parse_samples(nowhere.body)) names.insert(s.name);
  EXPECT_EQ(names, (std::set<std::string>{"kavon_up", "kavon_probe_duration_seconds",
                                          "kavon_probe_failure_info"}));
  gw::Reply live = gate_->probe("local");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(gw::verdict(live.body).up, "1");
  EXPECT_EQ(gw::verdict(live.body).reason, "");
  EXPECT_GT(std::stod(gw::family(gw::parse_samples(live.body), "kavon_probe_duration_seconds")[{}]),
            0);
  ASSERT_EQ(sys_->halt(), 0);
  gw::Reply stopped = gate_->probe("local");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(gw::verdict(stopped.body).reason, "refused") << stopped.body;
  // The reason in full is in the targets list and the log.
  json last = json::parse(gate_->get("/api/v1/targets").body)["targets"][0]["last_probe"];
  EXPECT_NE(last["reason"].get<std::string>().find("127.0.0.1:" + std::to_string(sys_->port())),
            std::string::npos)
      << last.dump();
  EXPECT_NE(gate_->proc().err().find("level=info msg=\"probe failed\" target=127.0.0.1:" +
                                     std::to_string(sys_->port()) + " reason=refused err="),
            std::string::npos)
      << gate_->proc().err();

  // Every request above is counted by its result.
  auto own = gw::parse_samples(gate_->get("/metrics").body);
  auto results = gw::family(own, "kavgate_probes_total");
  EXPECT_EQ((results[{{"result", "invalid"}}]), "3");
  EXPECT_EQ((results[{{"result", "denied"}}]), "1");
  EXPECT_EQ((results[{{"result", "unreachable"}}]), "2");
  EXPECT_EQ((results[{{"result", "success"}}]), "1");
  EXPECT_EQ(gw::family(own, "kavgate_probe_duration_seconds_count")[{}], "3");
}

// Probes of one target at once take turns (each sees the counters the last one left); all
// of them are answered.
TEST_F(ProbeTest, ProbesAtOnceOfOneTargetAllSucceed) {
  constexpr int kProbes = 6;
  std::vector<std::thread> threads;
  std::vector<int> status(kProbes);
  for (int i = 0; i < kProbes; i++) threads.emplace_back([&, i] { status[i] = probe().status; });
  for (std::thread& t : threads) t.join();
  for (int s : status) EXPECT_EQ(s, 200);
  auto own = gw::parse_samples(gate_->get("/metrics").body);
  EXPECT_EQ((gw::family(own, "kavgate_probes_total")[{{"result", "success"}}]),
            std::to_string(kProbes));
}

// Without its driver the agent still answers what needs none: 200 with kavon_driver_up 0.
TEST_F(ProbeTest, AClosedDriverGivesDriverUpZero) {
  sys_->sim().signal(SIGTERM);
  ASSERT_EQ(sys_->sim().wait(), 0);
  gw::Reply r = probe();
  ASSERT_EQ(r.status, 200) << r.body;
  auto s = gw::parse_samples(r.body);
  EXPECT_EQ(gw::family(s, "kavon_driver_up")[{}], "0");
  EXPECT_EQ(gw::family(s, "kavon_agent_info").size(), 1u);
  EXPECT_EQ(gw::family(s, "kavon_host_info").size(), 1u);
  EXPECT_TRUE(gw::family(s, "kavon_fibrechannel_adapters").empty());  // left out, not zero
  EXPECT_TRUE(gw::family(s, "kavon_fibrechannel_link_up").empty());
  auto own = gw::parse_samples(gate_->get("/metrics").body);
  EXPECT_EQ((gw::family(own, "kavgate_probes_total")[{{"result", "driver_down"}}]), "1");
}

TEST_F(ProbeTest, ASilentDriverCostsOneTimeOutAndTheScrapersTimeLimitHolds) {
  ASSERT_EQ(sys_->ctl("drop FCPH_GET_LOCAL_NODES_COUNT_REQ always"), "ok");
  ASSERT_EQ(sys_->ctl("drop ZUL_GET_ADAPTER_COUNT always"), "ok");
  gw::Reply r = probe();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(gw::family(gw::parse_samples(r.body), "kavon_driver_up")[{}], "0");
  // The agent waits 2 s for its driver; the scraper gives the probe 1 s (less 0.5 s).
  gw::Reply limited =
      gate_->get("/probe?target=" + target(), {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}});
  EXPECT_EQ(limited.status, 200) << limited.body;
  EXPECT_EQ(gw::verdict(limited.body).reason, "timeout") << limited.body;
  EXPECT_EQ(gw::family(gw::parse_samples(limited.body), "kavon_driver_up").size(), 0u);
}

// An agent that takes the connection and never answers REV costs the probe its time limit,
// not the request's own 10 s time-out; the targets list shows that scan out of time.
TEST(GatewayDeadline, AnAgentSilentOnRevTimesOutWithinTheLimit) {
  fake::Agent agent([](const std::string&) { return fake::hang(); });
  std::string target = "127.0.0.1:" + std::to_string(agent.port());
  gw::Gateway gate(gw::GatewayOptions{gw::targets_file({{target, "silent"}}), {}});
  ASSERT_TRUE(gate.up());
  Clock::time_point start = Clock::now();
  gw::Reply r = gate.get("/probe?target=silent", {{"X-Prometheus-Scrape-Timeout-Seconds", "1.5"}});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(gw::verdict(r.body).up, "0") << r.body;
  EXPECT_EQ(gw::verdict(r.body).reason, "timeout") << r.body;
  json entry = json::parse(gate.get("/api/v1/targets").body)["targets"][0];
  std::string reason = entry["last_probe"]["reason"];
  EXPECT_NE(reason.find("probe of " + target + " timed out after"), std::string::npos) << reason;
  EXPECT_NE(reason.find("deadline ("), std::string::npos) << reason;
  json scan = entry["last_scan"];
  EXPECT_EQ(scan["out_of_time"], true) << scan.dump();
  EXPECT_EQ(scan["reachable"], false);
  auto own = gw::parse_samples(gate.get("/metrics").body);
  EXPECT_EQ((gw::family(own, "kavgate_probes_total")[{{"result", "timeout"}}]), "1");
}

// A byte counter that passes 2^32 some seconds after the start, at 80 kB/s on a 25 MB/s port:
// probed once a second across the wrap, it goes on above 2^32 and never goes down.
TEST(GatewayWrap, ACounterWrapsBetweenProbes) {
  constexpr double k2p32 = 4294967296.0;
  constexpr double kRate = 81920;
  e2e::TempDir dir;
  std::string topo = e2e::read_file(e2e::source_dir() + "/packaging/topology.json");
  const std::string from = R"("tx_bytes": {"base": 2457600, "rate": 81920})";
  // 8 s of traffic below 2^32: time for the start-up and a first probe before the wrap.
  const std::string to = R"("tx_bytes": {"base": 4294311936, "rate": 81920})";
  ASSERT_NE(topo.find(from), std::string::npos);
  topo.replace(topo.find(from), from.size(), to);
  dir.write("topology.json", topo);
  fc::Options o;
  o.sim_args = {"-t", dir.file("topology.json")};
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  std::string target = "127.0.0.1:" + std::to_string(sys.port());
  gw::Gateway gate(gw::GatewayOptions{gw::targets_file({{target, "wrap"}}), {}});
  ASSERT_TRUE(gate.up());
  Labels port0 = {{"fc_host", "ifc@1,0"}, {"port_name", "200000e08b012345"}};
  auto bytes = [&] {
    auto s = gw::parse_samples(gate.probe(target).body);
    return std::stod(gw::family(s, "kavon_fibrechannel_tx_bytes_total")[port0]);
  };
  double first = bytes();
  ASSERT_LT(first, k2p32) << "the start took longer than the 8 s before the wrap";
  double last = first;
  for (int i = 0; i < 30 && last < k2p32; i++) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double v = bytes();
    EXPECT_GE(v, last);
    EXPECT_LT(v - last, kRate * 10);  // one wrap: never a jump of 2^32 more
    last = v;
  }
  EXPECT_GT(last, k2p32);
}

}  // namespace
