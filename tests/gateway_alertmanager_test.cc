// Alerts that reach a person: real ifcsim, kavond and kavgate behind a real Prometheus (the
// shipped scrape configuration and alert rules) and a real Alertmanager (the shipped example
// with its inhibit rules), notifying a webhook receiver that the test runs. The rules are a
// copy of the shipped ones with short `for:` durations; Prometheus scrapes and evaluates
// every second and resends firing alerts every second.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fc_support.h"
#include "tests/gateway_monitoring.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(120);
constexpr const char* kShortFor = "2s";

// The shipped rules with every alert's `for:` set to kShortFor, or to its entry in longer.
std::string rules_with_short_for(const std::map<std::string, std::string>& longer = {}) {
  std::istringstream in(gw::shipped("kavon-alerts.yml"));
  std::string out, line, alert;
  while (std::getline(in, line)) {
    size_t at = line.find("- alert: ");
    if (at != std::string::npos) alert = line.substr(at + 9);
    size_t f = line.find("for: ");
    if (f != std::string::npos && line.find_first_not_of(' ') == f) {
      auto it = longer.find(alert);
      line = line.substr(0, f) + "for: " + (it != longer.end() ? it->second : kShortFor);
    }
    out += line + "\n";
  }
  return out;
}

bool wait_until(const std::function<bool()>& condition) {
  auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

class AlertingTest : public testing::Test {
 protected:
  // kavgate in front of targets, then Alertmanager and Prometheus.
  void start(const std::vector<std::pair<std::string, std::string>>& targets,
             const std::map<std::string, std::string>& longer_for = {}) {
    ASSERT_FALSE(gw::program("prometheus").empty())
        << "prometheus is not installed (scripts/deps.sh)";
    ASSERT_FALSE(gw::program("prometheus-alertmanager").empty())
        << "prometheus-alertmanager is not installed (scripts/deps.sh)";
    gate_ = std::make_unique<gw::Gateway>(gw::GatewayOptions{gw::targets_file(targets), {}});
    ASSERT_TRUE(gate_->up()) << gate_->proc().err();
    am_ = std::make_unique<gw::Alertmanager>(webhook_);
    ASSERT_TRUE(am_->up()) << am_->err();
    dir_.write("rules.yml", rules_with_short_for(longer_for));
    std::string missing;
    std::string config = gw::scrape_config(*gate_, dir_.file("rules.yml"), am_->port(), &missing);
    ASSERT_EQ(missing, "") << "prometheus.yml no longer holds these";
    prom_ = std::make_unique<gw::Prometheus>(
        config, std::vector<std::string>{"--rules.alert.resend-delay=1s"});
    ASSERT_TRUE(prom_->up()) << prom_->err();
  }
  // Whether a query's first series has this value.
  bool value_is(const std::string& query, const std::string& value) {
    json r = prom_->query(query);
    return !r.empty() && r[0]["value"][1] == value;
  }
  // Whether the webhook has received the alert with these labels in this status.
  bool delivered(const std::map<std::string, std::string>& labels, const std::string& status) {
    for (const json& a : webhook_.alerts()) {
      bool match = a["status"] == status;
      for (const auto& [k, v] : labels) match = match && a["labels"].value(k, "") == v;
      if (match) return true;
    }
    return false;
  }
  std::string received() {
    std::string out;
    for (const json& a : webhook_.alerts())
      out += a["status"].get<std::string>() + " " + a["labels"].dump() + "\n";
    return out;
  }

  gw::Webhook webhook_;
  e2e::TempDir dir_;
  std::unique_ptr<gw::Gateway> gate_;
  std::unique_ptr<gw::Alertmanager> am_;
  std::unique_ptr<gw::Prometheus> prom_;
};

TEST_F(AlertingTest, AStoppedAgentIsDeliveredAsKavonAgentDown) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::string agent = "127.0.0.1:" + std::to_string(sys.port());
  ASSERT_NO_FATAL_FAILURE(start({{agent, "san-a"}}));
  ASSERT_TRUE(wait_until([&] { return value_is("kavon_up{instance=\"" + agent + "\"}", "1"); }))
      << prom_->err();
  ASSERT_EQ(sys.halt(), 0);
  EXPECT_TRUE(wait_until([&] {
    return delivered(
        {{"alertname", "KavonAgentDown"}, {"instance", agent}, {"gateway", gate_->address()}},
        "firing");
  })) << received();
  EXPECT_FALSE(delivered({{"alertname", "KavgateDown"}}, "firing")) << received();
}

// kavgate stops while an agent behind it is already failing: KavgateDown is delivered, and the
// agent's alert, which fires meanwhile, is held back by the inhibit rule. (No live agent here:
// the default topology's blocked remote node would fire an alert of its own before the stop.)
TEST_F(AlertingTest, AStoppedKavgateIsDeliveredAloneAsKavgateDown) {
  std::string dead = "127.0.0.1:" + std::to_string(e2e::free_port());
  // The agent's alert needs far longer than kavgate's (2 s), so that it fires only after
  // kavgate is down, however slowly a loaded machine lets the test see and stop it.
  ASSERT_NO_FATAL_FAILURE(start({{dead, "dead"}}, {{"KavonAgentDown", "30s"}}));
  ASSERT_TRUE(wait_until([&] {
    return value_is("kavon_up{instance=\"" + dead + "\"}", "0") &&
           value_is("up{job=\"kavgate\"}", "1");
  })) << prom_->err();
  gate_->proc().signal(SIGTERM);
  ASSERT_EQ(gate_->proc().wait(), 0);

  EXPECT_TRUE(wait_until([&] {
    return delivered({{"alertname", "KavgateDown"}, {"gateway", gate_->address()}}, "firing");
  })) << received();
  // Alertmanager holds the agent's alert, suppressed by KavgateDown.
  EXPECT_TRUE(wait_until([&] {
    for (const json& a : am_->alerts())
      if (a["labels"].value("alertname", "") == "KavonAgentDown" &&
          a["labels"].value("instance", "") == dead && a["status"]["state"] == "suppressed" &&
          !a["status"]["inhibitedBy"].empty())
        return true;
    return false;
  })) << am_->alerts().dump();
  // A few of Alertmanager's 1 s group intervals later, still nothing but KavgateDown.
  auto quiet_until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < quiet_until) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  for (const json& a : webhook_.alerts())
    EXPECT_EQ(a["labels"].value("alertname", ""), "KavgateDown") << received();
}

TEST_F(AlertingTest, ALinkDownIsDeliveredAndResolvedWhenItComesBack) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::string agent = "127.0.0.1:" + std::to_string(sys.port());
  const std::string port = "200000e08b06789a";  // the second adapter's port
  ASSERT_NO_FATAL_FAILURE(start({{agent, "san-a"}}));
  std::string link = "kavon_fibrechannel_link_up{port_name=\"" + port + "\"}";
  ASSERT_TRUE(wait_until([&] { return value_is(link, "1"); })) << prom_->err();

  ASSERT_EQ(sys.ctl("set /adapters/1/port/link_state 0"), "ok");
  std::map<std::string, std::string> labels = {
      {"alertname", "KavonLinkDown"}, {"instance", agent}, {"port_name", port}};
  EXPECT_TRUE(wait_until([&] { return delivered(labels, "firing"); })) << received();
  ASSERT_EQ(sys.ctl("set /adapters/1/port/link_state 1"), "ok");
  EXPECT_TRUE(wait_until([&] { return delivered(labels, "resolved"); })) << received();
}

}  // namespace
