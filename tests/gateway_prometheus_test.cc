// A real Prometheus server (Debian's prometheus) scraping two agents through kavgate with the
// shipped scrape configuration (packaging/prometheus/prometheus.yml) and alert rules: one
// agent live, one stopped. Prometheus runs on a free port with a 1 s scrape interval and its
// data in a temporary directory; the test asks its HTTP API until `up` is 1 and 0 for the
// two and kavon_fibrechannel_link_up has one series per port of the live agent.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "tests/fc_support.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;

constexpr auto kPatience = std::chrono::seconds(90);

// Replaces the one occurrence of `from` in text; a failure says the example changed.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "prometheus.yml no longer holds: " << from;
  text.replace(at, from.size(), to);
}

std::string url_encode(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(GatewayPrometheus, ScrapesALiveAndAStoppedAgent) {
  const std::string prometheus = gw::program("prometheus");
  ASSERT_FALSE(prometheus.empty()) << "prometheus is not installed (scripts/deps.sh)";
  fc::System live;
  ASSERT_TRUE(live.up());
  std::string live_target = "127.0.0.1:" + std::to_string(live.port());
  std::string dead_target = "127.0.0.1:" + std::to_string(e2e::free_port());
  gw::Gateway gate(
      gw::GatewayOptions{gw::targets_file({{live_target, "live"}, {dead_target, "dead"}}), {}});
  ASSERT_TRUE(gate.up());

  // The shipped configuration, pointed at this test's files and ports.
  e2e::TempDir dir;
  std::string src = e2e::source_dir() + "/packaging/prometheus/";
  std::string config = e2e::read_file(src + "prometheus.yml");
  replace_once(config, "scrape_interval: 15s", "scrape_interval: 1s");
  replace_once(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
  replace_once(config, "evaluation_interval: 15s", "evaluation_interval: 1s");
  replace_once(config, "- kavon-alerts.yml", "- " + src + "kavon-alerts.yml");
  replace_once(config, "/etc/kavgate/targets.json", gate.targets_path());
  replace_once(config, "replacement: 127.0.0.1:9678", "replacement: " + gate.address());
  replace_once(config, "targets: [127.0.0.1:9678]", "targets: [" + gate.address() + "]");
  dir.write("prometheus.yml", config);

  int port = e2e::free_port();
  e2e::Process prom({prometheus, "--config.file=" + dir.file("prometheus.yml"),
                     "--storage.tsdb.path=" + dir.file("data"),
                     "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"});
  ASSERT_TRUE(e2e::wait_for_port(port, 30000)) << prom.err();

  auto query = [&](const std::string& q) {
    gw::Reply r = gw::http_get(port, "/api/v1/query?query=" + url_encode(q));
    json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || j["status"] != "success") return json::array();
    return j["data"]["result"];
  };
  auto until = std::chrono::steady_clock::now() + kPatience;
  bool up_live = false, up_dead = false, links = false, gateway_up = false;
  json link_series;
  while (std::chrono::steady_clock::now() < until && !(up_live && up_dead && links && gateway_up)) {
    for (const json& s : query("up")) {
      std::string instance = s["metric"]["instance"], value = s["value"][1];
      if (s["metric"]["job"] == "kavon" && instance == live_target) up_live |= value == "1";
      if (s["metric"]["job"] == "kavgate") gateway_up |= value == "1";
    }
    // kavgate answers for a stopped agent too: its kavon_up says it was not reached.
    for (const json& s : query("kavon_up{instance=\"" + dead_target + "\"}"))
      up_dead |= s["value"][1] == "0";
    if (!links) {
      link_series = query("kavon_fibrechannel_link_up{instance=\"" + live_target + "\"}");
      links = link_series.size() == 2;  // the built-in topology: two adapters, a port each
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(up_live) << live_target;
  EXPECT_TRUE(up_dead) << dead_target;
  EXPECT_TRUE(gateway_up);
  ASSERT_TRUE(links) << link_series.dump();
  std::set<std::string> ports;
  for (const json& s : link_series) {
    ports.insert(s["metric"]["port_name"]);
    EXPECT_EQ(s["metric"]["job"], "kavon");
    EXPECT_EQ(s["metric"]["name"], "live");  // the targets file's label, from file_sd
    EXPECT_EQ(s["value"][1], "1");
  }
  EXPECT_EQ(ports, (std::set<std::string>{"200000e08b012345", "200000e08b06789a"}));

  // The alert rules loaded without error.
  gw::Reply rules = gw::http_get(port, "/api/v1/rules");
  json r = json::parse(rules.body, nullptr, false);
  ASSERT_FALSE(r.is_discarded());
  size_t loaded = 0;
  for (const json& g : r["data"]["groups"])
    for (const json& rule : g["rules"])
      loaded += rule["health"] == "ok" || rule["health"] == "unknown";
  EXPECT_EQ(loaded, 9u) << rules.body;
}

}  // namespace
