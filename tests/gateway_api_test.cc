// kavgate's JSON API against real processes (ifcsim with its built-in topology, kavond,
// kavgate): the targets with their last probe and the summary of their last scan (by a probe,
// a tree request or a refresh of the list), an agent's tree compared with the simulator's
// dump, unknown targets, and the event log read on from an offset. Fake agents that hold
// their answer show the refresh's bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/console_fake_agent.h"
#include "tests/fc_support.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;

class ApiTest : public testing::Test {
 protected:
  void SetUp() override {
    sys_ = std::make_unique<fc::System>();
    ASSERT_TRUE(sys_->up());
    gate_ = std::make_unique<gw::Gateway>(
        gw::GatewayOptions{gw::targets_file({{target(), "local"}}), {}});
    ASSERT_TRUE(gate_->up()) << gate_->proc().err();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(sys_->port()); }
  json get_json(const std::string& path, int status) {
    gw::Reply r = gate_->get(path);
    EXPECT_EQ(r.status, status) << path << ": " << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json");
    json j = json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.body;
    return j;
  }

  std::unique_ptr<fc::System> sys_;
  std::unique_ptr<gw::Gateway> gate_;
};

// What the default topology's summary holds: every port up, the remote nodes and how many
// of them are blocked.
void expect_default_summary(const json& scan, const json& topo) {
  size_t remotes = 0, blocked = 0;
  for (const json& a : topo["adapters"]) {
    for (const json& r : a["node"]["remote_nodes"]) {
      remotes++;
      blocked += r["blocked"].get<int>() ? 1 : 0;
    }
  }
  EXPECT_EQ(scan["reachable"], true) << scan.dump();
  EXPECT_EQ(scan["lost"], false);
  EXPECT_EQ(scan["out_of_time"], false);
  EXPECT_FALSE(scan.contains("reason"));
  EXPECT_EQ(scan["revision"], "3.3 Build 40");
  EXPECT_EQ(scan["fcget"], true);
  EXPECT_EQ(scan["driver"], json({{"up", true}}));
  size_t ports = topo["adapters"].size();
  EXPECT_EQ(scan["ports"], json({{"total", ports}, {"up", ports}, {"unknown", 0}}));
  EXPECT_EQ(scan["remote_nodes"], json({{"total", remotes}, {"blocked", blocked}, {"unknown", 0}}));
  EXPECT_EQ(scan["time"].get<std::string>().size(), 24u);  // 2026-12-21T01:00:00.000Z
  EXPECT_GT(scan["duration_seconds"].get<double>(), 0);
}

TEST_F(ApiTest, TargetsWithTheirLastProbe) {
  json t = get_json("/api/v1/targets", 200);
  ASSERT_EQ(t["targets"].size(), 1u);
  EXPECT_EQ(t["targets"][0]["name"], "local");
  EXPECT_EQ(t["targets"][0]["address"], target());
  EXPECT_EQ(t["targets"][0]["labels"]["name"], "local");
  EXPECT_TRUE(t["targets"][0]["last_probe"].is_null());
  EXPECT_TRUE(t["targets"][0]["last_scan"].is_null());
  EXPECT_EQ(t["targets"][0]["scanning"], false);
  EXPECT_EQ(t["any_target"], false);

  ASSERT_EQ(gate_->probe(target()).status, 200);
  json entry = get_json("/api/v1/targets", 200)["targets"][0];
  json last = entry["last_probe"];
  EXPECT_EQ(last["result"], "success");
  EXPECT_GT(last["duration_seconds"].get<double>(), 0);
  EXPECT_EQ(last["time"].get<std::string>().size(), 20u);  // 2026-12-21T01:00:00Z
  EXPECT_EQ(entry["last_scan"]["by"], "probe");
  expect_default_summary(entry["last_scan"], json::parse(sys_->ctl("dump")));

  // What the probe saw changes with the agent: a link down, a remote node unblocked.
  ASSERT_EQ(sys_->ctl("set /adapters/1/port/link_state 0"), "ok");
  ASSERT_EQ(sys_->ctl("set /adapters/0/node/remote_nodes/1/blocked 0"), "ok");
  json topo = json::parse(sys_->ctl("dump"));
  ASSERT_EQ(gate_->probe(target()).status, 200);
  json scan = get_json("/api/v1/targets", 200)["targets"][0]["last_scan"];
  EXPECT_EQ(scan["ports"]["up"], topo["adapters"].size() - 1);
  size_t blocked = 0;
  for (const json& a : topo["adapters"])
    for (const json& r : a["node"]["remote_nodes"]) blocked += r["blocked"].get<int>() ? 1 : 0;
  EXPECT_EQ(scan["remote_nodes"]["blocked"], blocked);

  ASSERT_EQ(sys_->halt(), 0);
  ASSERT_EQ(gw::verdict(gate_->probe("local").body).up, "0");
  entry = get_json("/api/v1/targets", 200)["targets"][0];
  last = entry["last_probe"];
  EXPECT_EQ(last["result"], "unreachable");
  EXPECT_FALSE(last["reason"].get<std::string>().empty());
  scan = entry["last_scan"];
  EXPECT_EQ(scan["reachable"], false);
  EXPECT_NE(scan["reason"].get<std::string>().find("Connection refused"), std::string::npos)
      << scan.dump();
  EXPECT_EQ(scan["revision"], nullptr);
  EXPECT_EQ(scan["ports"]["total"], 0);
}

// A tree request of the API is a scan too: its summary is the target's last scan.
TEST_F(ApiTest, ATreeRequestIsRecordedAsTheLastScan) {
  ASSERT_EQ(gate_->probe(target()).status, 200);
  std::string probed = get_json("/api/v1/targets", 200)["targets"][0]["last_scan"]["time"];
  json tree = get_json("/api/v1/targets/local", 200);
  json scan = get_json("/api/v1/targets", 200)["targets"][0]["last_scan"];
  EXPECT_EQ(scan["by"], "tree");
  EXPECT_EQ(scan["time"], tree["started"]);
  EXPECT_GE(scan["time"].get<std::string>(), probed);
  expect_default_summary(scan, json::parse(sys_->ctl("dump")));
  EXPECT_EQ(get_json("/api/v1/targets", 200)["targets"][0]["last_probe"]["result"], "success");
}

// ?refresh=1 scans, in the background, the targets never scanned: the live one and the
// stopped one (refused, with the reason). The list without it scans nothing.
TEST(ApiRefresh, ScansTheTargetsNeverScanned) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::string live = "127.0.0.1:" + std::to_string(sys.port());
  std::string stopped = "127.0.0.1:" + std::to_string(e2e::free_port());
  gw::Gateway gate(
      gw::GatewayOptions{gw::targets_file({{live, "live"}, {stopped, "stopped"}}), {}});
  ASSERT_TRUE(gate.up());
  auto list = [&](const std::string& query) {
    return json::parse(gate.get("/api/v1/targets" + query).body)["targets"];
  };
  for (const json& t : list("")) EXPECT_TRUE(t["last_scan"].is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const json& t : list("?refresh=0")) EXPECT_TRUE(t["last_scan"].is_null()) << "scanned";

  list("?refresh=1");
  json targets;
  for (int i = 0; i < 200; i++) {
    targets = list("");
    if (!targets[0]["last_scan"].is_null() && !targets[1]["last_scan"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0]["last_scan"]["by"], "refresh");
  expect_default_summary(targets[0]["last_scan"], json::parse(sys.ctl("dump")));
  EXPECT_TRUE(targets[0]["last_probe"].is_null()) << "a refresh is not a probe";
  json refused = targets[1]["last_scan"];
  EXPECT_EQ(refused["reachable"], false) << refused.dump();
  EXPECT_NE(refused["reason"].get<std::string>().find("Connection refused"), std::string::npos);
  EXPECT_EQ(targets[1]["scanning"], false);
}

// Agents that hold REV until the test lets them answer.
class HeldAgents {
 public:
  explicit HeldAgents(int n) {
    for (int i = 0; i < n; i++) {
      agents_.push_back(std::make_unique<fake::Agent>([this](const std::string& req) {
        if (req != "REV") return fake::text("Error: no such object");
        std::unique_lock<std::mutex> lock(mu_);
        held_++;
        open_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        held_--;
        return fake::text("3.3 Build 40");
      }));
    }
  }
  ~HeldAgents() { open(); }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    open_cv_.notify_all();
  }
  int held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  // REV requests each agent received.
  std::vector<int> revs() {
    std::vector<int> out;
    for (auto& a : agents_) {
      int n = 0;
      for (const std::string& r : a->requests()) n += r == "REV";
      out.push_back(n);
    }
    return out;
  }
  std::vector<std::pair<std::string, std::string>> targets() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < agents_.size(); i++) {
      std::string name = "a";
      name += std::to_string(i);  // not literal + temporary, which GCC 12's Release build flags
      out.push_back({"127.0.0.1:" + std::to_string(agents_[i]->port()), name});
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
  int held_ = 0;
  std::vector<std::unique_ptr<fake::Agent>> agents_;
};

// The refresh is bounded: four scans at once, each target queued once however often the
// list is asked, and scanned again only once its last scan is 5 s old.
TEST(ApiRefresh, FourAtOnceOncePerTargetAndOnlyWhenOld) {
  constexpr int kTargets = 10;
  constexpr int kAtOnce = 4;
  HeldAgents agents(kTargets);
  gw::Gateway gate(gw::GatewayOptions{gw::targets_file(agents.targets()), {"--timeout", "60"}});
  ASSERT_TRUE(gate.up());
  auto refresh = [&] { return json::parse(gate.get("/api/v1/targets?refresh=1").body)["targets"]; };

  refresh();
  for (int i = 0; i < 400 && agents.held() < kAtOnce; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(agents.held(), kAtOnce);
  for (int i = 0; i < 5; i++) {
    json targets = refresh();
    for (const json& t : targets) EXPECT_EQ(t["scanning"], true) << t.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(agents.held(), kAtOnce) << "more scans at once than the refresh allows";

  agents.open();
  json targets;
  auto all_scanned = [&] {
    targets = json::parse(gate.get("/api/v1/targets").body)["targets"];
    for (const json& t : targets)
      if (t["last_scan"].is_null() || t["scanning"] == true) return false;
    return true;
  };
  for (int i = 0; i < 400 && !all_scanned(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(all_scanned()) << targets.dump();
  for (const json& t : targets) {
    EXPECT_EQ(t["last_scan"]["reachable"], true);
    EXPECT_EQ(t["last_scan"]["revision"], "3.3 Build 40");
  }
  EXPECT_EQ(agents.revs(), std::vector<int>(kTargets, 1)) << "a target scanned twice";

  // Scanned moments ago: not again.
  refresh();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(agents.revs(), std::vector<int>(kTargets, 1));
  // Once the scans are 5 s old, the next refresh scans every target again.
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  refresh();
  for (int i = 0; i < 400 && agents.revs() != std::vector<int>(kTargets, 2); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(agents.revs(), std::vector<int>(kTargets, 2));
}

TEST_F(ApiTest, TheTreeOfTheDefaultTopology) {
  json topo = json::parse(sys_->ctl("dump"));
  for (const std::string& which : {target(), std::string("local")}) {
    json tree = get_json("/api/v1/targets/" + which, 200);
    EXPECT_EQ(tree["format"], 1);
    EXPECT_EQ(tree["agent"]["reachable"], true);
    EXPECT_EQ(tree["driver"]["up"], true);
    EXPECT_EQ(tree["agent"]["revision"]["value"], "3.3 Build 40");
    ASSERT_EQ(tree["adapters"].size(), topo["adapters"].size());
    ASSERT_EQ(tree["nodes"].size(), topo["adapters"].size());
    for (size_t i = 0; i < topo["adapters"].size(); i++) {
      const json& a = topo["adapters"][i];
      const json& ta = tree["adapters"][i];
      EXPECT_EQ(ta["name"]["value"], a["name"]);
      EXPECT_EQ(ta["model"]["value"], a["model"]);
      ASSERT_EQ(ta["ports"].size(), 1u);
      EXPECT_EQ(ta["ports"][0]["wwn"]["value"], a["port"]["wwn"]);
      EXPECT_EQ(ta["ports"][0]["speed"]["value"], a["port"]["speed"]);
      const json& n = a["node"];
      const json& tn = tree["nodes"][i];
      EXPECT_EQ(tn["wwn"]["value"], n["wwn"]);
      EXPECT_EQ(tn["adapter"], a["name"]);
      ASSERT_EQ(tn["remote_nodes"].size(), n["remote_nodes"].size());
      for (size_t r = 0; r < n["remote_nodes"].size(); r++) {
        const json& rn = n["remote_nodes"][r];
        const json& trn = tn["remote_nodes"][r];
        EXPECT_EQ(trn["wwn"]["value"], rn["wwn"]);
        EXPECT_EQ(trn["scsi"]["blocked"]["value"], rn["blocked"].get<int>() ? 1 : 2);
        ASSERT_EQ(trn["ports"].size(), rn["ports"].size());
        ASSERT_EQ(trn["luns"].size(), rn["luns"].size());
        for (size_t l = 0; l < rn["luns"].size(); l++)
          EXPECT_EQ(trn["luns"][l]["inquiry"]["value"], rn["luns"][l]["description"]);
      }
    }
  }
}

TEST_F(ApiTest, UnknownTargetsAreNotFound) {
  for (const char* t : {"nosuch", "127.0.0.1:2", "host:99999"}) {
    json e = get_json(std::string("/api/v1/targets/") + t, 404);
    EXPECT_EQ(e["error"], std::string("unknown target ") + t);
    get_json(std::string("/api/v1/targets/") + t + "/events", 404);
  }
}

TEST_F(ApiTest, AStoppedAgentIsUnavailable) {
  ASSERT_EQ(sys_->halt(), 0);
  json e = get_json("/api/v1/targets/local", 503);
  EXPECT_FALSE(e["error"].get<std::string>().empty());
}

TEST_F(ApiTest, EventsFromAnOffsetOn) {
  json all = get_json("/api/v1/targets/local/events?since=0", 200);
  ASSERT_FALSE(all["entries"].empty()) << all.dump();
  EXPECT_EQ(all["entries"][0]["offset"], 0);
  EXPECT_EQ(all["entries"][0]["text"], "***** Started *****");
  uint64_t next = all["next"];
  EXPECT_EQ(next, all["size"]["value"].get<uint64_t>());

  // A management station's entry: exactly it follows the offset.
  ASSERT_EQ(sys_->set("5.3.0 3 8 Link+up+on+port#1 -1"), "ok");
  json more = get_json("/api/v1/targets/local/events?since=" + std::to_string(next), 200);
  ASSERT_EQ(more["entries"].size(), 1u) << more.dump();
  EXPECT_EQ(more["entries"][0]["offset"], next);
  EXPECT_EQ(more["entries"][0]["source"], "HMS");
  EXPECT_EQ(more["entries"][0]["severity"], "NOTCE");
  EXPECT_EQ(more["entries"][0]["text"], "Link up on port.1");
  EXPECT_GT(more["next"].get<uint64_t>(), next);

  json none = get_json("/api/v1/targets/local/events?since=" + more["next"].dump(), 200);
  EXPECT_TRUE(none["entries"].empty());

  json bad = get_json("/api/v1/targets/local/events?since=abc", 400);
  EXPECT_EQ(bad["error"], "since=abc: expected a byte offset (a decimal number)");
}

}  // namespace
