// From a scanned tree to metrics: values that are not answered are left out (never zero),
// labels in their forms, help texts ending with their object suffixes, counters extended
// across probes, and the label texts of coded values.
#include "gateway/agentmetrics.h"

#include <gtest/gtest.h>

namespace kavgate {
namespace {

using kavclient::Value;
using kavclient::ValueType;

Value ok(ValueType type, const std::string& reply) {
  Value v;
  v.type = type;
  kavclient::set_reply(v, reply);
  return v;
}
Value number(int64_t n) {
  return ok(ValueType::number, std::to_string(n));
}
Value text(const std::string& t) {
  return ok(ValueType::text, t);
}
Value wwn(const std::string& w) {
  return ok(ValueType::wwn, w);
}

// One adapter with one port and its local node with one remote node.
kavclient::Tree small_tree(uint32_t tx_bytes) {
  kavclient::Tree t;
  t.agent.reachable = true;
  t.agent.fcget = true;
  t.agent.revision = text("3.3 Build 40");
  t.driver.up = true;
  t.adapter_count = number(1);
  kavclient::Adapter a;
  a.name = text("ifc@1,0");
  a.model = text("Model \"X\"");
  a.bus_type = ok(ValueType::text, "Error: driver timeout");  // answered as an error
  a.bus_location = text("Bus 1, Slot 0");
  kavclient::Port p;
  p.wwn = wwn("200000E08B012345");
  p.speed = number(8);
  p.state = number(3);
  p.fc_address = ok(ValueType::hex, "0A0B0C");
  p.supported_classes = ok(ValueType::hex, "0C");
  p.tx_bytes = number(tx_bytes);
  p.rx_bytes = ok(ValueType::number, "Error: Not supported yet(200000E08B012345)");
  kavclient::Connector c;
  c.link_state = number(2);
  c.link_transitions = number(7);
  p.connectors.push_back(c);
  a.ports.push_back(p);
  t.adapters.push_back(a);
  kavclient::Node n;
  n.wwn = wwn("100000E08B012345");
  n.remote_node_count = number(1);
  n.fcp.send_bytes = number(10);
  kavclient::RemoteNode r;
  r.wwn = wwn("200000203711A001");
  r.scsi.blocked = number(2);
  r.scsi.lun_count = number(1);
  kavclient::Lun l;
  l.index = 0;
  l.scsi2 = number(5);
  l.inquiry = text("CORVEX\nRAID");
  r.luns.push_back(l);
  n.remote_nodes.push_back(r);
  t.nodes.push_back(n);
  return t;
}

std::string probe_text(const kavclient::Tree& t, CounterExtender& x, double at_seconds) {
  Exposition e;
  Clock::time_point t0{};
  auto s =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at_seconds));
  tree_metrics(t, x, {s, s + std::chrono::milliseconds(100)}, e);
  return e.text();
}

bool has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(AgentMetrics, AnsweredValuesOnlyInTheirLabelForms) {
  CounterExtender x;
  std::string m = probe_text(small_tree(1000), x, 0);
  const std::string port = R"({fc_host="ifc@1,0",port_name="200000e08b012345"})";
  EXPECT_TRUE(has(m, "kavon_driver_up 1"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_speed_bytes" + port + " 100000000"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_port_enabled" + port + " 0"));  // state 3: Disabled
  EXPECT_TRUE(has(m, "kavon_fibrechannel_link_up" + port + " 0"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_link_transitions_total" + port + " 7"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_tx_bytes_total" + port + " 1000"));
  EXPECT_TRUE(has(m, R"(kavon_fibrechannel_info{fc_host="ifc@1,0",port_name="200000e08b012345",)"
                     R"(port_id="0a0b0c",port_state="Disabled",speed="100 MB/s",manufacturer="",)"
                     R"(serial_number="",driver_version="",symbolic_name="",)"
                     R"(supported_classes="Class 2, Class 3"} 1)"));
  EXPECT_TRUE(has(m, R"(kavon_fibrechannel_adapter_info{fc_host="ifc@1,0",model="Model \"X\"",)"
                     R"(bus_type="",bus_location="Bus 1, Slot 0"} 1)"));
  const std::string node = R"(fc_host="ifc@1,0",node_name="100000e08b012345")";
  const std::string rem = node + R"(,remote_node_name="200000203711a001")";
  EXPECT_TRUE(has(m, "kavon_fibrechannel_remote_nodes{" + node + "} 1"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_fcp_tx_bytes_total{" + node + "} 10"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_remote_node_blocked{" + rem + "} 0"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_remote_node_luns{" + rem + "} 1"));
  EXPECT_TRUE(
      has(m, "kavon_fibrechannel_lun_info{" + rem + R"(,lun="5",inquiry="CORVEX\nRAID"} 1)"));
  // Not answered (an error, not supported, never asked): no sample at all.
  for (const char* absent :
       {"kavon_fibrechannel_rx_bytes_total", "kavon_fibrechannel_tx_errors_total",
        "kavon_fibrechannel_adapter_ports", "kavon_fibrechannel_node_ports",
        "kavon_fibrechannel_remote_node_ports", "kavon_host_info",
        "kavon_fibrechannel_fcp_rx_bytes_total"})
    EXPECT_EQ(m.find(std::string(absent) + "{"), std::string::npos) << absent;
}

TEST(AgentMetrics, HelpTextsEndWithTheirObjectSuffixes) {
  CounterExtender x;
  std::string m = probe_text(small_tree(1), x, 0);
  const char* lines[] = {
      "# HELP kavon_fibrechannel_tx_bytes_total Bytes the port sent (3.8.1.3, 3.7.1.17)",
      "# HELP kavon_fibrechannel_link_up 1 when the port's link is up (3.6.1.3)",
      "# HELP kavon_fibrechannel_fcp_tx_bytes_total FCP bytes the local node sent (4.4.1.8)",
      "# HELP kavon_fibrechannel_remote_node_blocked 1 when the local node blocks the remote "
      "node (4.9.1.3)",
      "# HELP kavon_fibrechannel_adapters Fibre Channel adapters of the host (3.1.0)",
      "# HELP kavon_fibrechannel_lun_info A logical unit of the remote node: its number and "
      "inquiry text; always 1 (4.13.1.2, 4.13.1.5)",
  };
  for (const char* l : lines) EXPECT_TRUE(has(m, l)) << l;
}

TEST(AgentMetrics, DriverStateAndCountersAcrossProbes) {
  CounterExtender x;
  probe_text(small_tree(0xFFFFF000u), x, 0);
  // 100 MB/s for 15 s allows the wrap from 0xFFFFF000 to 0x1000.
  std::string m = probe_text(small_tree(0x1000), x, 15);
  EXPECT_TRUE(has(m, R"(kavon_fibrechannel_tx_bytes_total{fc_host="ifc@1,0",)"
                     R"(port_name="200000e08b012345"} 4294971392)"));

  kavclient::Tree down = small_tree(1);
  down.driver.up = false;
  EXPECT_TRUE(has(probe_text(down, x, 30), "kavon_driver_up 0"));
  kavclient::Tree unknown = small_tree(1);
  unknown.driver.up.reset();  // FCGET refused: nothing said about the driver
  unknown.agent.fcget = false;
  std::string u = probe_text(unknown, x, 45);
  EXPECT_EQ(u.find("kavon_driver_up "), std::string::npos);
  EXPECT_TRUE(has(u, "kavon_agent_fcget_enabled 0"));
}

// A 64-bit reading goes out as it is: one below the last is a reset, never a wrap; the
// error counters by node_exporter's names, FCP megabytes as bytes.
TEST(AgentMetrics, WideCountersAndTheirNames) {
  const std::string port = R"({fc_host="ifc@1,0",port_name="200000e08b012345"})";
  auto wide = [](int64_t n) {
    Value v = number(n);
    v.wide = true;
    return v;
  };
  CounterExtender x;
  kavclient::Tree t = small_tree(0);
  kavclient::Port& p = t.adapters[0].ports[0];
  p.tx_bytes = wide(0xFFFFF000);
  p.rx_frames = wide(6000000000);
  p.invalid_crc = wide(3);
  p.loss_of_sync = number(4);  // from the 32-bit twin
  p.rx_discards = wide(5);
  p.bad_chars = wide(6);
  p.fcp_input_mb = wide(2);
  p.tx_words = ok(ValueType::number, "Error: Not supported yet(200000E08B012345)");
  std::string m = probe_text(t, x, 0);
  EXPECT_TRUE(has(m, "kavon_fibrechannel_tx_bytes_total" + port + " 4294963200"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_rx_frames_total" + port + " 6000000000"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_invalid_crc_total" + port + " 3"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_loss_of_sync_total" + port + " 4"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_dumped_frames_total" + port + " 5"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_invalid_tx_words_total" + port + " 6"));
  EXPECT_TRUE(has(m, "kavon_fibrechannel_fcp_input_bytes_total" + port + " 2097152"));
  EXPECT_EQ(m.find("kavon_fibrechannel_tx_words_total{"), std::string::npos);
  EXPECT_TRUE(has(m,
                  "# HELP kavon_fibrechannel_invalid_crc_total Frames received with an "
                  "invalid CRC (3.8.1.9, 3.7.1.23)"));
  EXPECT_TRUE(has(m,
                  "# HELP kavon_fibrechannel_rx_frames_total Frames the port received "
                  "(3.8.1.15)"));

  p.tx_bytes = wide(0x1000);  // the counters were reset
  p.loss_of_sync = number(2);
  m = probe_text(t, x, 15);
  EXPECT_TRUE(has(m, "kavon_fibrechannel_tx_bytes_total" + port + " 4096"));
  // The same drop of a 32-bit reading, where no wrap fits the rate, is also a reset.
  EXPECT_TRUE(has(m, "kavon_fibrechannel_loss_of_sync_total" + port + " 2"));
}

// Label values: the client's code texts, the code itself for one the tables do not list.
TEST(AgentMetrics, CodeLabels) {
  EXPECT_EQ(speed_text(1), "12.5 MB/s");
  EXPECT_EQ(speed_text(16), "200 MB/s");
  EXPECT_EQ(speed_text(7), "7");
  EXPECT_EQ(port_state_text(1), "Active");
  EXPECT_EQ(port_state_text(5), "Removed");
  EXPECT_EQ(port_state_text(9), "9");
  EXPECT_EQ(wwn_label("200000E08B0ABCDE"), "200000e08b0abcde");
}

}  // namespace
}  // namespace kavgate
