// kavgate with --any-target in front of services that are not kavond agents: an SSH-like
// banner, an echo service, a hostile agent with huge texts. Nothing a non-agent sends
// reaches a scrape or the JSON API; label values stay within 256 characters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/console_fake_agent.h"
#include "tests/gateway_support.h"

namespace {

using json = nlohmann::json;

constexpr const char* kBanner = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3";

struct NotAnAgent {
  const char* name;
  fake::Agent::Handler handler;
  std::string marker;  // a text of its replies that must appear nowhere
};

TEST(GatewayAnyTarget, WhatIsNotAnAgentFailsAsNotAnAgentWithNothingOfItsBytes) {
  NotAnAgent cases[] = {
      {"banner", [](const std::string&) { return fake::text(kBanner); }, "SSH-2.0"},
      {"echo", [](const std::string& req) { return fake::text("echo:" + req); }, "echo:"},
      {"long revision",
       [](const std::string&) { return fake::text("3.3 Build " + std::string(100, '4')); },
       "4444444444"},
      {"revision and more", [](const std::string&) { return fake::text("3.3 Build 40\nsecret"); },
       "secret"},
  };
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  for (NotAnAgent& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Agent service(c.handler);
    std::string target = "127.0.0.1:" + std::to_string(service.port());
    gw::Reply r = gate.probe(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(gw::verdict(r.body).up, "0") << r.body;
    EXPECT_EQ(gw::verdict(r.body).reason, "not_an_agent") << r.body;
    EXPECT_EQ(r.body.find(c.marker), std::string::npos) << r.body;
    EXPECT_EQ(gw::family(gw::parse_samples(r.body), "kavon_agent_info").size(), 0u);

    gw::Reply tree = gate.get("/api/v1/targets/" + target);
    EXPECT_EQ(tree.status, 503);
    EXPECT_EQ(tree.body.find(c.marker), std::string::npos) << tree.body;
    EXPECT_NE(tree.body.find("does not answer REV as a kavond agent"), std::string::npos)
        << tree.body;
    gw::Reply events = gate.get("/api/v1/targets/" + target + "/events");
    EXPECT_EQ(events.status, 503);
    EXPECT_EQ(events.body.find(c.marker), std::string::npos) << events.body;
  }
  auto own = gw::parse_samples(gate.get("/metrics").body);
  EXPECT_EQ((gw::family(own, "kavgate_probes_total")[{{"result", "not_an_agent"}}]),
            std::to_string(std::size(cases)));
}

// An agent that answers REV as one, then a megabyte for every text: each label value is cut
// at 256 characters, so the scrape stays small.
TEST(GatewayAnyTarget, HugeTextsAreCutAt256Characters) {
  const std::string huge(1 << 20, 'v');
  fake::Agent agent([&](const std::string& req) {
    if (req == "REV") return fake::text("3.3 Build 40");
    return fake::text(huge);
  });
  gw::Gateway gate(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(gate.up());
  gw::Reply r = gate.probe("127.0.0.1:" + std::to_string(agent.port()));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(gw::verdict(r.body).up, "1") << r.body.substr(0, 2000);
  auto host = gw::family(gw::parse_samples(r.body), "kavon_host_info");
  ASSERT_EQ(host.size(), 1u) << r.body.substr(0, 2000);
  EXPECT_EQ(host.begin()->first.at("vendor"), std::string(256, 'v'));
  EXPECT_LT(r.body.size(), 64u * 1024) << "a scrape of a hostile agent";
}

}  // namespace
