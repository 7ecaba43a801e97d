/*
 * Builds a small scan by hand, passes it through build_view and looks the results up by object
 * identifier. The same scan feeds the enterprise values and the FC-MGMT-MIB rows, so a changed
 * reply in small_tree shows up in the expectations of several tests. Lookups with get check single
 * values, while next checks the order and that nothing else is present. The opposite direction,
 * from an identifier back to the agent's own text, and the parsing of class bits are checked apart
 * from the scan.
 */
#include "snmp/view.h"

#include <gtest/gtest.h>

#include "client/decode.h"
#include "snmp/fcmgmt.h"
#include "snmp/test_values.h"

namespace kavsnmp {
namespace {

using kavclient::Value;
using kavclient::ValueType;

// Appends to a copy of the subtree's root, so the tests spell out only the sub-identifiers below
// it.
Oid enterprise(std::initializer_list<uint32_t> rest) {
  Oid o = kEnterpriseTree;
  o.insert(o.end(), rest);
  return o;
}

// One adapter with one port, its local node with one remote node.
kavclient::Tree small_tree() {
  kavclient::Tree t;
  t.host.processors = reply("2.7.0", ValueType::number, "4");
  t.host.os = reply("2.4.0", ValueType::text, "Linux 6.1");
  t.adapter_count = reply("3.1.0", ValueType::number, "1");
  kavclient::Adapter a;
  a.name = reply("3.2.1.2.0", ValueType::text, "ab");
  a.model = reply("3.3.1.4.ab", ValueType::text, "FC-2200");
  kavclient::Port p;
  p.wwn = reply("3.4.1.2.ab.0", ValueType::wwn, "200000E08B012345");
  p.speed = reply("3.5.1.3.200000E08B012345", ValueType::number, "2");
  // The largest 32-bit count: it would turn into -1 if it ever passed through a signed 32-bit
  // number.
  p.tx_bytes = reply("3.7.1.17.200000E08B012345", ValueType::number, "4294967295");
  p.rx_bytes = reply("3.7.1.18.200000E08B012345", ValueType::number, "Error: driver timeout");
  // Six octets with one bit set. The enterprise column returns all six, while the FC-MGMT-MIB port
  // row reduces them to a single octet of class bits.
  p.supported_classes = reply("3.7.1.13.200000E08B012345", ValueType::hex, "000000000008");
  // Answered by their 64-bit objects, but for the loss of sync, answered by its 32-bit twin.
  p.tx_seqs = reply("3.8.1.1.200000E08B012345", ValueType::number, "4294967298");
  p.link_failures = reply("3.8.1.13.200000E08B012345", ValueType::number, "5");
  p.loss_of_sync = reply("3.7.1.26.200000E08B012345", ValueType::number, "3");
  p.tx_frames = reply("3.8.1.14.200000E08B012345", ValueType::number, "Error: driver timeout");
  a.ports.push_back(p);
  t.adapters.push_back(a);
  kavclient::Node n;
  n.wwn = reply("4.2.1.2.0", ValueType::wwn, "100000E08B012345");
  kavclient::RemoteNode r;
  r.wwn = reply("4.7.1.2.100000E08B012345.0", ValueType::wwn, "200000203711A001");
  r.scsi.blocked = reply("4.9.1.3.100000E08B012345.200000203711A001", ValueType::number, "2");
  n.remote_nodes.push_back(r);
  t.nodes.push_back(n);
  return t;
}

TEST(View, EveryAnsweredValueUnderItsOidInOrder) {
  View v = build_view(small_tree());
  // Two WWN indexes in a row, remote after local. Each takes eight sub-identifiers, one per byte,
  // with no length in front.
  const Oid blocked = enterprise({4, 9, 1, 3, 0x10, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45, 0x20, 0, 0,
                                  0x20, 0x37, 0x11, 0xA0, 1});
  struct Case {
    Oid oid;
    Syntax syntax;
    int64_t number;
    std::string bytes;
    uint64_t counter = 0;
  };
  const std::vector<uint32_t> wwn = {0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45};
  auto port_oid = [&](std::initializer_list<uint32_t> object) {
    Oid o = enterprise(object);
    o.insert(o.end(), wwn.begin(), wwn.end());
    return o;
  };
  const Case cases[] = {
      {enterprise({2, 4, 0}), Syntax::text, 0, "Linux 6.1"},
      {enterprise({2, 7, 0}), Syntax::integer, 4, ""},
      {enterprise({3, 1, 0}), Syntax::integer, 1, ""},
      {enterprise({3, 2, 1, 2, 0}), Syntax::text, 0, "ab"},
      {enterprise({3, 3, 1, 4, 2, 'a', 'b'}), Syntax::text, 0, "FC-2200"},
      {enterprise({3, 4, 1, 2, 2, 'a', 'b', 0}), Syntax::wwn, 0,
       std::string("\x20\x00\x00\xE0\x8B\x01\x23\x45", 8)},
      {enterprise({3, 5, 1, 3, 0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45}), Syntax::integer, 2, ""},
      {enterprise({3, 7, 1, 13, 0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45}), Syntax::octets, 0,
       std::string("\0\0\0\0\0\x08", 6)},
      // The twin of a 64-bit count that answered: its low 32 bits.
      {port_oid({3, 7, 1, 15}), Syntax::counter32, 2, ""},
      {enterprise({3, 7, 1, 17, 0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45}), Syntax::counter32,
       4294967295, ""},
      {port_oid({3, 7, 1, 26}), Syntax::counter32, 3, ""},
      {port_oid({3, 7, 1, 27}), Syntax::counter32, 5, ""},
      {port_oid({3, 8, 1, 1}), Syntax::counter64, 0, "", 4294967298u},
      {port_oid({3, 8, 1, 13}), Syntax::counter64, 0, "", 5},
      {enterprise({4, 2, 1, 2, 0}), Syntax::wwn, 0, std::string("\x10\x00\x00\xE0\x8B\x01\x23\x45", 8)},
      {enterprise({4, 7, 1, 2, 0x10, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45, 0}), Syntax::wwn, 0,
       std::string("\x20\x00\x00\x20\x37\x11\xA0\x01", 8)},
      {blocked, Syntax::integer, 2, ""},
  };
  for (const Case& c : cases) {
    const Varbind* vb = v.get(c.oid);
    ASSERT_NE(vb, nullptr) << oid_text(c.oid);
    EXPECT_EQ(vb->syntax, c.syntax) << oid_text(c.oid);
    EXPECT_EQ(vb->number, c.number) << oid_text(c.oid);
    EXPECT_EQ(vb->bytes, c.bytes) << oid_text(c.oid);
    // Compared for every syntax: a Counter64 is held in counter with number left at 0, and the
    // other values leave counter at 0.
    EXPECT_EQ(vb->counter, c.counter) << oid_text(c.oid);
  }
  // No 64-bit object for a count its twin answered, no twin for an error.
  EXPECT_EQ(v.get(port_oid({3, 8, 1, 12})), nullptr);
  EXPECT_EQ(v.get(port_oid({3, 8, 1, 14})), nullptr);
  // The error reply is no value; the walk is the cases in order, then the FC-MGMT-MIB.
  EXPECT_EQ(v.get(enterprise({3, 7, 1, 18, 0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45})), nullptr);
  std::vector<Oid> walk;
  Oid at = kEnterpriseTree;
  // Each identifier found is the start of the next step, as in a manager's walk. The loop ends at
  // the first row outside the enterprise tree or at the end of the view.
  while (auto* n = v.next(at)) {
    if (!std::equal(kEnterpriseTree.begin(), kEnterpriseTree.end(), n->first.begin())) break;
    walk.push_back(n->first);
    at = n->first;
  }
  // Must stop the test on a mismatch, since the loop after it indexes cases by the walk's length.
  ASSERT_EQ(walk.size(), std::size(cases));
  for (size_t i = 0; i < walk.size(); i++) EXPECT_EQ(walk[i], cases[i].oid) << i;
  // The agent's own text is kept beside the value; instance_of has to rebuild the same text from
  // the sub-identifiers alone.
  EXPECT_EQ(v.get(blocked)->agent_oid, "4.9.1.3.100000E08B012345.200000203711A001");
}

TEST(View, InstancesOfOids) {
  auto in = instance_of(enterprise({4, 9, 1, 3, 0x10, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45, 0x20, 0, 0,
                                    0x20, 0x37, 0x11, 0xA0, 1}));
  ASSERT_TRUE(in);
  EXPECT_STREQ(in->column->name, "kavScsiBlocked");
  EXPECT_EQ(in->agent_oid, "4.9.1.3.100000E08B012345.200000203711A001");
  in = instance_of(enterprise({2, 11, 0}));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->agent_oid, "2.11.0");
  // Under a column, but not its index: no instance.
  EXPECT_FALSE(instance_of(enterprise({4, 9, 1, 3, 1, 2, 3})));
  // column_of compares the prefix only, so it accepts the three sub-identifiers left over, where
  // the two WWNs of this index need sixteen.
  EXPECT_NE(column_of(enterprise({4, 9, 1, 3, 1, 2, 3})), nullptr);
  // A scalar ends at its 0, so one more sub-identifier is an index that its column does not have.
  EXPECT_FALSE(instance_of(enterprise({2, 11, 0, 1})));
  EXPECT_EQ(column_of(enterprise({9, 9, 0})), nullptr);
}

TEST(View, FcMgmtRowsFromTheSameValues) {
  View v = build_view(small_tree());
  // A cell is the objects root, the table, the entry's 1, the column and then a single integer
  // index.
  auto row = [](uint32_t table, uint32_t column, uint32_t index) {
    Oid o = kFcMgmtObjects;
    o.insert(o.end(), {table, 1, column, index});
    return o;
  };
  const std::string port_wwn("\x20\x00\x00\xE0\x8B\x01\x23\x45", 8);
  const std::string node_wwn("\x10\x00\x00\xE0\x8B\x01\x23\x45", 8);
  const uint32_t port = fcm_port_index(0, 0);
  EXPECT_EQ(port, 1u);
  // Positions count from 0 and indexes from 1. The pair (1, 2) gives 11, as eight numbers for each
  // first position would: 1 * 8 + 2 + 1.
  EXPECT_EQ(fcm_port_index(1, 2), 11u);
  ASSERT_NE(v.get(row(kFcmInstanceTable, 2, 1)), nullptr);
  EXPECT_EQ(v.get(row(kFcmInstanceTable, 2, 1))->bytes, node_wwn);
  // SNMP BITS count from the high bit of the first octet, so bit 5 is 0x80 >> 5 = 0x04. The class
  // bits below follow the same rule: bit 3 is 0x80 >> 3 = 0x10.
  EXPECT_EQ(v.get(row(kFcmInstanceTable, 3, 1))->bytes, std::string("\x04", 1));  // host(5)
  ASSERT_NE(v.get(row(kFcmPortTable, 1, port)), nullptr);
  EXPECT_EQ(v.get(row(kFcmPortTable, 1, port))->number, 1);
  EXPECT_EQ(v.get(row(kFcmPortTable, 2, port))->bytes, port_wwn);
  // The port reply holds no node name; this one comes from the scan's local node, as in the
  // instance row.
  EXPECT_EQ(v.get(row(kFcmPortTable, 3, port))->bytes, node_wwn);
  // Supported classes 0x08: class 3, bit 3 of FcClasses (the high bit is classF).
  EXPECT_EQ(v.get(row(kFcmPortTable, 6, port))->bytes, std::string("\x10", 1));
  // The error counters the agent answered, whichever of its objects did, as Counter32.
  struct Counter {
    uint32_t column;
    int64_t value;
  };
  const Counter counters[] = {{6, 5}, {7, 3}};  // fcmPortLinkFailures, fcmPortLossofSynchs
  for (const Counter& c : counters) {
    const Varbind* vb = v.get(row(kFcmPortErrorsTable, c.column, port));
    ASSERT_NE(vb, nullptr) << c.column;
    EXPECT_EQ(vb->syntax, Syntax::counter32) << c.column;
    EXPECT_EQ(vb->number, c.value) << c.column;
  }
  // Nothing else: no statistics (per class of service), no error the agent did not count.
  Oid stats = kFcMgmtObjects;
  stats.push_back(kFcmPortStatsTable);
  // The statistics table's own identifier is no row, so next gives the first row after it. Landing
  // on the link failures shows that the statistics table is empty and that no error column comes
  // before 6.
  auto* after = v.next(stats);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->first, row(kFcmPortErrorsTable, 6, port));
  after = v.next(row(kFcmPortErrorsTable, 7, port));
  ASSERT_NE(after, nullptr);
  // The next row is already outside this MIB, so column 7 is the last error counter served.
  EXPECT_FALSE(std::equal(kFcMgmtMib.begin(), kFcMgmtMib.end(), after->first.begin()));
}

// Only the two WWNs fail here, while the port's counters keep their replies. A row whose key is
// missing must therefore be left out even though it has values to show.
TEST(View, NoRowsWithoutTheirKeys) {
  kavclient::Tree t = small_tree();
  kavclient::set_reply(t.nodes[0].wwn, "Error: driver timeout");
  kavclient::set_reply(t.adapters[0].ports[0].wwn, "Error: driver timeout");
  View v = build_view(t);
  auto* first = v.next(kFcMgmtMib);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(std::equal(kFcMgmtMib.begin(), kFcMgmtMib.end(), first->first.begin()));
}

TEST(View, ClassesBits) {
  EXPECT_EQ(kavclient::classes_bits("0C"), 12u);
  EXPECT_FALSE(kavclient::classes_bits(""));
  EXPECT_FALSE(kavclient::classes_bits("0G"));
  // Seventeen hex digits are one more than 64 bits hold. The value is only 1, so it is the number
  // of digits that gets it refused.
  EXPECT_FALSE(kavclient::classes_bits("00000000000000001"));
}

}  // namespace
}  // namespace kavsnmp
