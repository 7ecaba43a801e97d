// A sample of every confirmation family decoded from ifcsim's answers: the topology
// value is set over ifcsim's control socket, the object is read through kavond, and
// the reply is the value as the reply handler maps and formats it.
#include <gtest/gtest.h>

#include <string>

#include "tests/fc_support.h"

namespace {

using fc::kNode;
using fc::kPort;
using fc::kRemote;

TEST(ConfirmationFamilies, DecodedFromTheDriversAnswers) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  const std::string port = "/adapters/0/port/";
  const std::string remote = "/adapters/0/node/remote_nodes/0/";
  const std::string nr = kNode + "." + kRemote;
  const std::string adapter = "ifc@1,0";
  struct Case {
    std::string pointer, value, suffix, reply;
  } cases[] = {
      // FCPH: counters, mapped codes, texts, WWNs, class bit sets, 24-bit addresses.
      {port + "speed", "4", "3.5.1.3." + kPort, "4"},
      {port + "state", "0", "3.5.1.5." + kPort, "3"},
      {port + "state", "5", "3.5.1.5." + kPort, "1"},
      {port + "topology", "1", "3.7.1.1." + kPort, "4"},
      {port + "topology", "7", "3.7.1.1." + kPort, "7"},
      {port + "usr_topology", "2", "3.7.1.3." + kPort, "4"},
      {port + "usr_topology", "1", "3.7.1.3." + kPort, "2"},
      {port + "link_state", "0", "3.6.1.3." + kPort + ".0", "2"},
      {port + "link_state", "3", "3.6.1.3." + kPort + ".0", "1"},
      {port + "classes", "3", "3.7.1.13." + kPort, "08"},
      {port + "classes", "9", "3.7.1.13." + kPort, "00"},
      {port + "fc_address", "66051", "3.7.1.7." + kPort, "010203"},
      {port + "fc_address", "16843267", "3.7.1.7." + kPort, "1010203"},
      {port + "vendor", "\"Vendor X\"", "3.5.1.7." + kPort, "Vendor X"},
      {port + "factory_wwn", "\"2000000000ABCDEF\"", "3.7.1.4." + kPort, "2000000000ABCDEF"},
      {remote + "type", "10", "4.8.1.2." + nr, "0000000A"},
      {remote + "class", "1", "4.8.1.3." + nr, "02"},
      // ZUL agent answers.
      {"/fcp_manual_id", "1", "2.11.0", "1"},
      {remote + "target_id", "-1", "4.9.1.2." + nr, "-1"},
      {remote + "blocked", "0", "4.9.1.3." + nr, "2"},
      {remote + "blocked", "1", "4.9.1.3." + nr, "1"},
      {"/adapters/1/name", "\"ifc@2,0\"", "3.2.1.2.1", "ifc@2,0"},
      // HPD adapter answers.
      {"/adapters/0/bus_name", "\"PCI-X\"", "3.3.1.2." + adapter, "PCI-X"},
      {"/adapters/0/model", "\"FC-9000\"", "3.3.1.4." + adapter, "FC-9000"},
      {"/adapters/0/duplex", "1", "3.7.1.14." + adapter, "1"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sys.ctl("set " + c.pointer + " " + c.value), "ok") << c.pointer;
    EXPECT_EQ(sys.get(c.suffix), c.reply) << c.pointer << " = " << c.value;
  }
  // Set confirmations end the wait and leave the request text as the reply.
  EXPECT_EQ(sys.set("3.5.1.5." + kPort + " 3"), kPort + " 3");
  EXPECT_EQ(sys.set("3.7.1.3." + kPort + " 2"), kPort + " 2");
  EXPECT_EQ(sys.set("4.9.1.3." + nr + " 2"), nr + " 2");
  // An address beyond 24 bits is reported on standard output, and still delivered.
  EXPECT_TRUE(sys.agent().wait_output("**** fc_address out of range: 0x01010203\n"));
}

}  // namespace
