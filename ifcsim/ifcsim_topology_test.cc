// Topology: JSON round trip, counters, WWN texts, errors that say where.
#include "ifcsim/topology.h"

#include <gtest/gtest.h>

namespace ifcsim {
namespace {

TEST(Topology, DefaultRoundTripsThroughJson) {
  sim_topology t = default_topology();
  ASSERT_EQ(t.adapters.size(), 2u);
  EXPECT_EQ(t.adapters[0].name, "ifc@1,0");
  EXPECT_EQ(t.adapters[1].node.remote_nodes.size(), 1u);
  EXPECT_EQ(t.adapters[0].node.remote_nodes[1].ports.size(), 3u);
  std::string text = topology_to_json(t);
  sim_topology back;
  std::string err;
  ASSERT_TRUE(topology_from_json(text, &back, &err)) << err;
  EXPECT_EQ(topology_to_json(back), text);
}

TEST(Topology, CountersAdvanceAndWrap) {
  sim_counter c{100, 10};
  EXPECT_EQ(c.at(0), 100u);
  EXPECT_EQ(c.at(1.55), 115u);
  EXPECT_EQ((sim_counter{4294967295.0, 1}).at(2), 1u);
  EXPECT_EQ((sim_counter{-5, 0}).at(3), 0u);
  // The whole count for the 64-bit counters; the 32-bit view is its low word.
  sim_counter big{5000000000.0, 2};
  EXPECT_EQ(big.at64(1), 5000000002ull);
  EXPECT_EQ(big.at(1), 705032706u);
  EXPECT_EQ((sim_counter{-5, 0}).at64(3), 0u);
}

TEST(Topology, ExtendedCountersRoundTrip) {
  sim_topology t;
  std::string err;
  ASSERT_TRUE(topology_from_json(
      R"({"adapters": [{"name": "x", "port": {"extended_counters": false,
          "counters": {"invalid_crc": 3, "tx_frames": {"base": 6000000000, "rate": 1}}}}]})",
      &t, &err))
      << err;
  const sim_port& p = t.adapters[0].port;
  EXPECT_FALSE(p.extended_counters);
  EXPECT_EQ(p.invalid_crc.at64(0), 3u);
  EXPECT_EQ(p.tx_frames.at64(2), 6000000002ull);
  sim_topology back;
  ASSERT_TRUE(topology_from_json(topology_to_json(t), &back, &err)) << err;
  EXPECT_FALSE(back.adapters[0].port.extended_counters);
  EXPECT_EQ(back.adapters[0].port.tx_frames.at64(2), 6000000002ull);
  // Left out: kept.
  ASSERT_TRUE(topology_from_json(R"({"adapters": [{"name": "y"}]})", &t, &err)) << err;
  EXPECT_TRUE(t.adapters[0].port.extended_counters);
  EXPECT_EQ(find_port_counter("loss_of_sync")->member, &sim_port::loss_of_sync);
  EXPECT_EQ(find_port_counter("speed"), nullptr);
}

TEST(Topology, WwnTexts) {
  wwn_t w;
  ASSERT_TRUE(wwn_from_text("200000e08B012345", &w));
  EXPECT_EQ(w[0], 0x20);
  EXPECT_EQ(w[3], 0xE0);
  EXPECT_EQ(wwn_text(w), "200000E08B012345");
  for (const char* bad : {"", "200000E08B01234", "200000E08B0123456", "200000E08B01234G"})
    EXPECT_FALSE(wwn_from_text(bad, &w)) << bad;
}

TEST(Topology, ErrorsNameThePlace) {
  struct {
    const char* text;
    const char* err;
  } cases[] = {
      {"[1, 2]", "topology: expected an object"},
      {R"({"fcp_manual_id": -1})", "topology.fcp_manual_id: expected an unsigned 32-bit number"},
      {R"({"adapters": {}})", "topology.adapters: expected an array"},
      {R"({"adapters": [{"name": "x", "duplex": "full"}]})",
       "adapters[0].duplex: expected an unsigned 32-bit number"},
      {R"({"adapters": [{"name": "x", "node": {"remote_nodes": [{"target_id": 1.5}]}}]})",
       "adapters[0].node.remote_nodes[0].target_id: expected a signed 32-bit number"},
      {R"({"adapters": [{"name": "x", "port": {"counters": {"tx_seqs": "many"}}}]})",
       "adapters[0].port.counters.tx_seqs: expected a number or"},
      {R"({"adapters": [{"name": "x", "node": {"remote_nodes": [{"luns": [{"scsi3": "00"}]}]}}]})",
       "adapters[0].node.remote_nodes[0].luns[0].scsi3: expected 16 hex digits"},
      {R"({"adapters": [{"name": "x", "port": {"extended_counters": 1}}]})",
       "adapters[0].port.extended_counters: expected true or false"},
      {R"({"adapters": [{"name": "x", "port": {"counters": {"link_failures": []}}}]})",
       "adapters[0].port.counters.link_failures: expected a number or"},
      {R"({"faults": [1]})", "faults: expected texts"},
      {R"({"adapters": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
       "JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    sim_topology t;
    std::string err;
    EXPECT_FALSE(topology_from_json(c.text, &t, &err)) << c.text;
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
  }
  // Every key may be left out.
  sim_topology t;
  std::string err;
  ASSERT_TRUE(topology_from_json(R"({"adapters": [{"name": "only"}]})", &t, &err)) << err;
  EXPECT_EQ(t.adapters[0].port.speed, 2u);
  EXPECT_TRUE(t.adapters[0].node.remote_nodes.empty());
}

}  // namespace
}  // namespace ifcsim
