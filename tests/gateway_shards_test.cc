// The fleet past one machine, from the shipped examples: agents (kavond and ifcsim each), two
// kavgate instances and two Prometheus servers (Debian's prometheus) sharding the agents with
// prometheus-shard.yml, shard 1 made from it by its two "this shard" lines, both writing to
// Debian's VictoriaMetrics with the flags of victoria-metrics.default. Every agent must be
// scraped by exactly the shard its address hashes to, and the fleet's queries answered by
// VictoriaMetrics must equal the sum of the shards' own answers at the same instant.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fc_support.h"
#include "tests/gateway_monitoring.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;

constexpr auto kPatience = std::chrono::seconds(120);
constexpr int kShards = 2;
constexpr size_t kAgentsAtLeast = 6;
constexpr size_t kAgentsAtMost = 20;
constexpr size_t kAgentsPerShardAtLeast = 2;
constexpr int kQueryLagSeconds = 20;  // past the store's latency offset and remote_write's batch

const std::string kRules = e2e::source_dir() + "/packaging/prometheus/kavon-alerts.yml";

// The shard Prometheus' hashmod gives an address: the MD5 of the value, its last eight bytes
// as a big-endian number, modulo the shards; -1 when openssl cannot say.
int shard_of(const std::string& address, const e2e::TempDir& dir) {
  dir.write("address", address);
  e2e::RunResult r = e2e::run({gw::program("openssl"), "dgst", "-md5", "-r", dir.file("address")});
  if (r.status != 0 || r.out.size() < 32) return -1;
  unsigned long long low = std::stoull(r.out.substr(16, 16), nullptr, 16);
  return int(low % kShards);
}

// The instant query's result at a time, from Prometheus or VictoriaMetrics (the same API);
// null on any failure.
json instant(int port, const std::string& query, long at) {
  gw::Reply r = gw::http_get(
      port, "/api/v1/query?query=" + gw::url_encode(query) + "&time=" + std::to_string(at));
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || j["status"] != "success") return nullptr;
  return j["data"]["result"];
}

// The value of a query that gives one sample, as text; "" when there is none.
std::string scalar(int port, const std::string& query, long at) {
  json result = instant(port, query, at);
  if (!result.is_array() || result.size() != 1) return "";
  return result[0]["value"][1];
}

// VictoriaMetrics with the shipped flags, its data and listening address its own.
class Store {
 public:
  Store() : port_(e2e::free_port()) {
    std::string program = gw::program("victoria-metrics");
    if (program.empty()) return;
    std::vector<std::string> argv = {program};
    std::istringstream flags(shipped_flags());
    for (std::string flag; flags >> flag;) {
      if (flag.rfind("-storageDataPath=", 0) == 0) flag = "-storageDataPath=" + dir_.file("data");
      if (flag.rfind("-httpListenAddr=", 0) == 0)
        flag = "-httpListenAddr=127.0.0.1:" + std::to_string(port_);
      argv.push_back(flag);
    }
    argv.push_back("-loggerLevel=WARN");
    proc_ = std::make_unique<e2e::Process>(argv);
    up_ = e2e::wait_for_port(port_, 30000);
  }
  // The flags of the ARGS line of the shipped defaults file.
  static std::string shipped_flags() {
    std::istringstream in(gw::shipped("victoria-metrics.default"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ARGS=\"", 0) == 0 && line.back() == '"') return line.substr(6, line.size() - 7);
    return "";
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string err() const { return proc_ ? proc_->err() : ""; }

 private:
  e2e::TempDir dir_;
  int port_;
  std::unique_ptr<e2e::Process> proc_;
  bool up_ = false;
};

// The shipped shard configuration for shard number `shard`, through its own kavgate, with
// the fleet's targets file and the store; everything every second.
std::string shard_config(int shard, const gw::Gateway& gate, const std::string& targets,
                         const Store& store, std::string* missing) {
  std::string c = gw::shipped("prometheus-shard.yml");
  const std::string n = std::to_string(shard);
  const std::pair<std::string, std::string> edits[] = {
      {"shard: \"0\"                      # this shard", "shard: \"" + n + "\""},
      {"regex: \"0\"                    # this shard", "regex: \"" + n + "\""},
      {"scrape_interval: 15s", "scrape_interval: 1s"},
      {"scrape_timeout: 10s", "scrape_timeout: 1s"},
      {"evaluation_interval: 15s", "evaluation_interval: 1s"},
      {"- kavon-alerts.yml", "- " + kRules},
      {"targets: [alertmanager.example:9093]", "targets: []"},
      {"/etc/kavgate/targets.json", targets},
      {"replacement: 127.0.0.1:9678", "replacement: " + gate.address()},
      {"targets: [127.0.0.1:9678]", "targets: [" + gate.address() + "]"},
      {"http://victoria-metrics.example:8428/api/v1/write",
       "http://127.0.0.1:" + std::to_string(store.port()) + "/api/v1/write"},
  };
  for (const auto& [from, to] : edits)
    if (!gw::replace_once(c, from, to)) *missing += from + "; ";
  if (c.find("# this shard") != std::string::npos) *missing += "a third \"# this shard\"; ";
  return c;
}

// The instances of a query's samples whose value is "1".
std::set<std::string> instances_at_one(const json& result) {
  std::set<std::string> out;
  if (!result.is_array()) return out;
  for (const json& s : result)
    if (s["value"][1] == "1") out.insert(s["metric"].value("instance", ""));
  return out;
}

TEST(GatewayShards, TwoShardsScrapeEachAgentOnceAndTheStoreSeesTheirSum) {
  for (const char* p : {"prometheus", "victoria-metrics", "openssl"})
    if (gw::program(p).empty()) GTEST_SKIP() << p << " is not installed (scripts/deps.sh)";
  e2e::TempDir scratch;
  // Agents until each shard has a few of its own.
  std::vector<std::unique_ptr<fc::System>> agents;
  std::vector<std::pair<std::string, std::string>> targets;
  std::set<std::string> expected[kShards];
  auto enough = [&] {
    for (const auto& half : expected)
      if (half.size() < kAgentsPerShardAtLeast) return false;
    return agents.size() >= kAgentsAtLeast;
  };
  while (!enough() && agents.size() < kAgentsAtMost) {
    agents.push_back(std::make_unique<fc::System>());
    ASSERT_TRUE(agents.back()->up());
    std::string address = "127.0.0.1:" + std::to_string(agents.back()->port());
    int shard = shard_of(address, scratch);
    ASSERT_GE(shard, 0) << "openssl dgst -md5";
    expected[shard].insert(address);
    targets.push_back({address, "agent-" + std::to_string(agents.size() - 1)});
  }
  ASSERT_TRUE(enough()) << "the addresses of " << agents.size() << " agents all hash alike";
  std::set<std::string> all = expected[0];
  all.insert(expected[1].begin(), expected[1].end());

  Store store;
  ASSERT_TRUE(store.up()) << store.err();
  std::vector<std::unique_ptr<gw::Gateway>> gates;
  std::vector<std::unique_ptr<gw::Prometheus>> proms;
  for (int shard = 0; shard < kShards; shard++) {
    gates.push_back(std::make_unique<gw::Gateway>(gw::GatewayOptions{gw::targets_file(targets), {}}));
    ASSERT_TRUE(gates.back()->up());
    std::string missing;
    std::string config =
        shard_config(shard, *gates.back(), gates[0]->targets_path(), store, &missing);
    ASSERT_EQ(missing, "") << "prometheus-shard.yml no longer holds these";
    proms.push_back(std::make_unique<gw::Prometheus>(config));
    ASSERT_TRUE(proms.back()->up()) << proms.back()->err();
  }

  // Each shard scrapes its own half, every agent answering through that shard's kavgate.
  auto until = std::chrono::steady_clock::now() + kPatience;
  std::set<std::string> seen[kShards];
  auto halves_seen = [&] {
    for (int shard = 0; shard < kShards; shard++)
      seen[shard] = instances_at_one(proms[shard]->query("kavon_up"));
    return seen[0] == expected[0] && seen[1] == expected[1];
  };
  while (std::chrono::steady_clock::now() < until && !halves_seen())
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int shard = 0; shard < kShards; shard++) {
    EXPECT_EQ(seen[shard], expected[shard]) << "shard " << shard;
    // The other half is discovered but dropped, never scraped.
    json t = proms[shard]->api("/api/v1/targets");
    std::set<std::string> active, dropped;
    for (const json& a : t["data"]["activeTargets"])
      if (a["labels"]["job"] == "kavon") {
        active.insert(a["labels"]["instance"].get<std::string>());
        EXPECT_EQ(a["labels"]["gateway"], gates[shard]->address());
        EXPECT_FALSE(a["labels"].contains("shard")) << "external labels go on the way out";
      }
    for (const json& d : t["data"]["droppedTargets"])
      if (d["discoveredLabels"]["job"] == "kavon")
        dropped.insert(d["discoveredLabels"]["__address__"].get<std::string>());
    EXPECT_EQ(active, expected[shard]) << "shard " << shard;
    EXPECT_EQ(dropped, expected[1 - shard]) << "shard " << shard;
  }

  // The store's answer at an instant both shards have sent equals the sum of theirs. The
  // instant moves on until every sample up to it has arrived.
  const std::vector<std::string> fleet_queries = {
      "count(kavon_up)", "sum(kavon_up)", "sum(kavon_fibrechannel_tx_bytes_total)",
      "count(kavon_fibrechannel_link_up)", "count(up{job=\"kavgate\"})"};
  std::vector<double> fleet, summed;  // -1: a side had no answer
  bool agree = false;
  until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until && !agree) {
    long at = std::time(nullptr) - kQueryLagSeconds;
    fleet.clear();
    summed.clear();
    agree = true;
    for (const std::string& q : fleet_queries) {
      std::string a = scalar(proms[0]->port(), q, at), b = scalar(proms[1]->port(), q, at);
      std::string whole = scalar(store.port(), q, at);
      bool known = !a.empty() && !b.empty() && !whole.empty();
      double sum = known ? std::stod(a) + std::stod(b) : -1;
      fleet.push_back(known ? std::stod(whole) : -1);
      summed.push_back(sum);
      agree = agree && known && fleet.back() == sum;
    }
    // An instant before some agent's first scrape (or between a late one and its sample's
    // arrival) agrees on fewer agents: the instant moves on until it holds them all.
    agree = agree && fleet[0] == double(all.size()) && fleet[3] == double(2 * all.size());
    if (!agree) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_TRUE(agree) << "the store " << json(fleet).dump() << ", the shards' sum "
                     << json(summed).dump() << " for " << json(fleet_queries).dump();
  EXPECT_EQ(fleet[0], double(all.size()));
  EXPECT_EQ(fleet[1], double(all.size()));
  EXPECT_EQ(fleet[3], double(2 * all.size()));  // two ports an agent
  EXPECT_EQ(fleet[4], double(kShards));

  // In the store every agent's series comes from one shard only, labelled with it (at an
  // instant that holds every agent, as above).
  std::set<std::string> in_store[kShards];
  until = std::chrono::steady_clock::now() + kPatience;
  for (bool whole = false; !whole && std::chrono::steady_clock::now() < until;) {
    json by_instance =
        instant(store.port(), "count by (instance, shard) (up{job=\"kavon\"})",
                std::time(nullptr) - kQueryLagSeconds);
    ASSERT_TRUE(by_instance.is_array());
    for (std::set<std::string>& one : in_store) one.clear();
    for (const json& s : by_instance) {
      EXPECT_EQ(s["value"][1], "1") << s.dump();
      std::string shard = s["metric"].value("shard", "");
      ASSERT_TRUE(shard == "0" || shard == "1") << s.dump();
      in_store[std::stoi(shard)].insert(s["metric"].value("instance", ""));
    }
    whole = in_store[0].size() + in_store[1].size() == all.size();
    if (!whole) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(in_store[0], expected[0]);
  EXPECT_EQ(in_store[1], expected[1]);
}

}  // namespace
