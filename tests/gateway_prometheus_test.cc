// A real Prometheus server (Debian's prometheus) scraping agents through kavgate with the
// shipped scrape configuration (packaging/prometheus/prometheus.yml) and alert rules:
// one agent live, one stopped, over plain HTTP; then over TLS with a client certificate and
// basic authentication, where a job with a wrong password is refused, each job's connection
// kept alive from scrape to scrape. Prometheus runs on a
// free port with a 1 s scrape interval and its data in a temporary directory; the test asks
// its HTTP API until the series it expects are there.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "tests/fc_support.h"
#include "tests/gateway_monitoring.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;

constexpr auto kPatience = std::chrono::seconds(90);

const std::string kRules = e2e::source_dir() + "/packaging/prometheus/kavon-alerts.yml";

TEST(GatewayPrometheus, ScrapesALiveAndAStoppedAgent) {
  ASSERT_FALSE(gw::program("prometheus").empty())
      << "prometheus is not installed (scripts/deps.sh)";
  fc::System live;
  ASSERT_TRUE(live.up());
  std::string live_target = "127.0.0.1:" + std::to_string(live.port());
  std::string dead_target = "127.0.0.1:" + std::to_string(e2e::free_port());
  gw::Gateway gate(
      gw::GatewayOptions{gw::targets_file({{live_target, "live"}, {dead_target, "dead"}}), {}});
  ASSERT_TRUE(gate.up());

  std::string missing;
  std::string config = gw::scrape_config(gate, kRules, e2e::free_port(), &missing);
  ASSERT_EQ(missing, "") << "prometheus.yml no longer holds these";
  gw::Prometheus prom(config);
  ASSERT_TRUE(prom.up()) << prom.err();

  auto until = std::chrono::steady_clock::now() + kPatience;
  bool up_live = false, up_dead = false, links = false, gateway_up = false;
  json link_series;
  while (std::chrono::steady_clock::now() < until && !(up_live && up_dead && links && gateway_up)) {
    for (const json& s : prom.query("up")) {
      std::string instance = s["metric"]["instance"], value = s["value"][1];
      if (s["metric"]["job"] == "kavon" && instance == live_target) up_live |= value == "1";
      if (s["metric"]["job"] == "kavgate") gateway_up |= value == "1";
    }
    // kavgate answers for a stopped agent too: its kavon_up says it was not reached.
    for (const json& s : prom.query("kavon_up{instance=\"" + dead_target + "\"}"))
      up_dead |= s["value"][1] == "0";
    if (!links) {
      link_series = prom.query("kavon_fibrechannel_link_up{instance=\"" + live_target + "\"}");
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
    EXPECT_EQ(s["metric"]["gateway"], gate.address());
    EXPECT_EQ(s["value"][1], "1");
  }
  EXPECT_EQ(ports, (std::set<std::string>{"200000e08b012345", "200000e08b06789a"}));

  // The alert rules loaded without error.
  json r = prom.api("/api/v1/rules");
  size_t loaded = 0;
  for (const json& g : r["data"]["groups"])
    for (const json& rule : g["rules"])
      loaded += rule["health"] == "ok" || rule["health"] == "unknown";
  EXPECT_EQ(loaded, 10u) << r.dump();
}

// Both jobs over TLS with the test CA, a client certificate and a user; a third job with a
// wrong password is refused with 401.
TEST(GatewayPrometheus, ScrapesOverTlsWithAClientCertificateAndAPassword) {
  ASSERT_FALSE(gw::program("prometheus").empty())
      << "prometheus is not installed (scripts/deps.sh)";
  gw::Certificates certs;
  ASSERT_EQ(certs.error(), "");
  fc::System live;
  ASSERT_TRUE(live.up());
  std::string live_target = "127.0.0.1:" + std::to_string(live.port());
  e2e::TempDir dir;
  dir.write("web.yml", gw::web_config(&certs, true, {{"prometheus", gw::kAliceHash}}));
  gw::Gateway gate(gw::GatewayOptions{gw::targets_file({{live_target, "live"}}),
                                      {"--web.config.file", dir.file("web.yml")}});
  ASSERT_TRUE(gate.up()) << gate.proc().err();

  std::string missing;
  std::string config = gw::scrape_config(gate, kRules, e2e::free_port(), &missing);
  ASSERT_EQ(missing, "");
  auto settings = [&](const std::string& password) {
    return "    scheme: https\n    tls_config:\n      ca_file: " + certs.file("ca.pem") +
           "\n      cert_file: " + certs.file("client.pem") +
           "\n      key_file: " + certs.file("client.key") +
           "\n    basic_auth:\n      username: prometheus\n" + "      password: " + password + "\n";
  };
  ASSERT_TRUE(gw::replace_once(config, "  - job_name: kavon\n",
                               "  - job_name: kavon\n" + settings("secret")));
  ASSERT_TRUE(gw::replace_once(config, "  - job_name: kavgate\n",
                               "  - job_name: kavgate_wrong_password\n" + settings("hunter2") +
                                   "    static_configs:\n      - targets: [" + gate.address() +
                                   "]\n\n  - job_name: kavgate\n" + settings("secret")));
  gw::Prometheus prom(config);
  ASSERT_TRUE(prom.up()) << prom.err();

  auto until = std::chrono::steady_clock::now() + kPatience;
  bool agent = false, own = false, refused = false;
  std::string wrong_error;
  while (std::chrono::steady_clock::now() < until && !(agent && own && refused)) {
    for (const json& s : prom.query("kavon_up{instance=\"" + live_target + "\"}"))
      agent |= s["value"][1] == "1";
    for (const json& s : prom.query("up{job=\"kavgate\"}")) own |= s["value"][1] == "1";
    json targets = prom.api("/api/v1/targets");  // held: the loop runs over a part of it
    for (const json& t : targets["data"]["activeTargets"]) {
      if (t["labels"]["job"] != "kavgate_wrong_password") continue;
      wrong_error = t["lastError"];
      refused = t["health"] == "down" && wrong_error.find("401") != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(agent) << "kavon_up of " << live_target << " over TLS";
  EXPECT_TRUE(own) << "kavgate's own metrics over TLS";
  EXPECT_TRUE(refused) << wrong_error;

  // Prometheus keeps each job's connection alive: a dozen scrapes of the three jobs came over
  // about three connections, not a dozen.
  double scrapes = 0;
  json accepted;
  while (std::chrono::steady_clock::now() < until && scrapes < 12) {
    for (const json& s : prom.query("sum(count_over_time(up[10m]))"))
      scrapes = std::stod(s["value"][1].get<std::string>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_GE(scrapes, 12);
  accepted = prom.query("kavgate_connections_accepted_total{job=\"kavgate\"}");
  ASSERT_EQ(accepted.size(), 1u) << accepted.dump();
  EXPECT_LE(std::stod(accepted[0]["value"][1].get<std::string>()), 6) << accepted.dump();
}

}  // namespace
