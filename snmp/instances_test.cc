#include "snmp/instances.h"

#include <gtest/gtest.h>

#include "snmp/test_values.h"

namespace kavsnmp {
namespace {

using kavclient::Value;
using kavclient::ValueType;

TEST(Instances, ValuesThatDoNotFitTheirSyntaxAreLeftOut) {
  struct Case {
    Value value;
    Syntax syntax;
  };
  const Case cases[] = {
      {reply("2.7.0", ValueType::number, "4294967296"), Syntax::integer},
      {reply("2.7.0", ValueType::number, "-1"), Syntax::counter32},
      {reply("2.7.0", ValueType::number, "4294967296"), Syntax::unsigned32},
      {reply("3.7.1.7.X", ValueType::hex, "ABC"), Syntax::octets},
      {reply("3.7.1.2.X", ValueType::hex, "200000E08B0123"), Syntax::wwn},
      {reply("2.4.0", ValueType::text, "Error: Driver not opened"), Syntax::text},
  };
  for (const Case& c : cases) EXPECT_FALSE(to_varbind(c.value, c.syntax)) << c.value.raw;
  auto big = to_varbind(reply("9.0", ValueType::number, "8589934592"), Syntax::counter64);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->counter, 8589934592u);
}

// An agent's value goes under its column's OID with the index as sub-identifiers, and only
// when the value's oid is that column's and its index is of the column's kinds.
TEST(Instances, AgentValuesUnderTheirColumn) {
  const Column* speed = find_column("3.5.1.3");  // kavPortSpeed, indexed by a port WWN
  ASSERT_NE(speed, nullptr);
  struct Case {
    const char* oid;
    const char* text;
    bool added;
  };
  const Case cases[] = {
      {"3.5.1.3.200000E08B012345", "2", true},
      {"3.5.1.30.200000E08B012345", "2", false},  // another column that begins alike
      {"3.5.1.3.2000", "2", false},               // no WWN
      {"3.3.1.4.ab", "2", false},                 // not the column at all
      {"3.5.1.3.200000E08B012345", "Error: driver timeout", false},
  };
  for (const Case& c : cases) {
    View view;
    EXPECT_EQ(view.add_agent_value(reply(c.oid, ValueType::number, c.text), *speed), c.added)
        << c.oid << " " << c.text;
    EXPECT_EQ(view.size(), c.added ? 1u : 0u) << c.oid;
  }
  View view;
  ASSERT_TRUE(view.add_agent_value(reply(cases[0].oid, ValueType::number, "2"), *speed));
  Oid at = kEnterpriseTree;
  at.insert(at.end(), {3, 5, 1, 3, 0x20, 0, 0, 0xE0, 0x8B, 1, 0x23, 0x45});
  const Varbind* vb = view.get(at);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->number, 2);
  EXPECT_EQ(vb->column, speed);
  EXPECT_EQ(vb->agent_oid, cases[0].oid);
}

TEST(Instances, NextIsTheFollowingInstanceInOidOrder) {
  View view;
  view.add({1, 3, 6, 2}, Varbind{});
  view.add({1, 3, 6, 1, 9}, Varbind{});
  view.add({1, 3, 6, 1}, Varbind{});
  const Oid order[] = {{1, 3, 6, 1}, {1, 3, 6, 1, 9}, {1, 3, 6, 2}};
  Oid at = {1, 3};
  for (const Oid& expected : order) {
    auto* n = view.next(at);
    ASSERT_NE(n, nullptr) << oid_text(at);
    EXPECT_EQ(n->first, expected);
    at = n->first;
  }
  EXPECT_EQ(view.next(at), nullptr);
  EXPECT_EQ(view.get({1, 3, 6}), nullptr);
  EXPECT_NE(view.get({1, 3, 6, 1, 9}), nullptr);
}

}  // namespace
}  // namespace kavsnmp
