// Every FCSET row of the host, port, local node and remote node groups through real
// kavond and ifcsim: the request the driver receives, the reply that echoes the index
// and value, the change a later FCGET sees; the fixed and unsupported set rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/objects_topology.h"

namespace {

using namespace objects;

const std::string SIF = "/pvd/fcp0.sif";
const std::string NR = N + "." + R;
const std::string NEW = "2100001B32A0FFEE";

// The text after a suffix of four components and its ".".
std::string after_suffix(const std::string& oid) {
  size_t p = 0;
  for (int i = 0; i < 4; i++) p = oid.find('.', p) + 1;
  return oid.substr(p);
}

class Set : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<World>();
    ASSERT_TRUE(sys().up());
  }
  fc::System& sys() { return *world_->sys; }
  std::unique_ptr<World> world_;
};

TEST_F(Set, DriverSetsSendTheirValueAndEchoTheText) {
  struct Case {
    std::string oid;  // suffix, index, blank and value
    std::string msg, dst;
    std::vector<Field> fields;
    std::string get, after;  // a get that sees the change, and its reply
  } cases[] = {
      {"2.11.0 5", "ZUL_SET_FCP_MANUAL_ID", SIF, {{0, "ID"}, {4, le32(5)}}, "2.11.0", "5"},
      {"2.11.0 -1",
       "ZUL_SET_FCP_MANUAL_ID",
       SIF,
       {{0, "ID"}, {4, le32(0xFFFFFFFF)}},
       "2.11.0",
       "-1"},
      // The number after the blank: leading blanks skipped, digits up to another character.
      {"2.11.0   7", "ZUL_SET_FCP_MANUAL_ID", SIF, {{0, "ID"}, {4, le32(7)}}, "2.11.0", "7"},
      {"2.11.0 1.5", "ZUL_SET_FCP_MANUAL_ID", SIF, {{0, "ID"}, {4, le32(1)}}, "2.11.0", "1"},
      {"2.11.0 +12x", "ZUL_SET_FCP_MANUAL_ID", SIF, {{0, "ID"}, {4, le32(12)}}, "2.11.0", "12"},
      {"3.5.1.5." + P + " 3",
       "FCPH_SET_PORT_STATE_REQ",
       "fcph",
       {{12, le32(0x1500001A)}, {80, P}, {88, le32(3)}},
       "3.5.1.5." + P,
       "1"},
      // The value is read right after the first blank: two blanks send 0.
      {"3.5.1.5." + P + "  3",
       "FCPH_SET_PORT_STATE_REQ",
       "fcph",
       {{12, le32(0x1500001A)}, {80, P}},
       "3.5.1.5." + P,
       "3"},
      {"3.7.1.3." + P + " 3",
       "FCPH_SET_PORT_USR_TOPOLOGY_REQ",
       "fcph",
       {{12, le32(0x15000086)}, {80, P}, {88, le32(3)}},
       "3.7.1.3." + P,
       "3"},
      {"4.4.1.3." + N + " 2",
       "ZUL_FCP",
       "fcp",
       {{0, le32(0x80000004)}, {4, text_hex("2")}, {8, le32(6)}, {12, "ID"}, {32, N}},
       "4.4.1.3." + N,
       "2"},
      {"4.9.1.1." + NR + " 3",
       "ZUL_FCP",
       "fcp",
       {{0, le32(0x8000000D)}, {4, text_hex("3")}, {8, le32(1)}, {12, "ID"}, {32, N}, {40, R}},
       "4.9.1.1." + NR,
       "3"},
      {"4.9.1.2." + NR + " 12",
       "ZUL_SET_REMNODE_TGT_ID",
       SIF,
       {{0, "ID"}, {4, N}, {12, R}, {20, le32(12)}},
       "4.9.1.2." + NR,
       "12"},
      // Without a value the set carries none.
      {"4.9.1.2." + NR,
       "ZUL_SET_REMNODE_TGT_ID",
       SIF,
       {{0, "ID"}, {4, N}, {12, R}},
       "4.9.1.2." + NR,
       "0"},
      {"4.9.1.3." + NR + " 1",
       "ZUL_SET_REMNODE_BLOCKED",
       SIF,
       {{0, "ID"}, {4, N}, {12, R}, {20, le32(1)}},
       "4.9.1.3." + NR,
       "1"},
      // "Not blocked" (2) goes to the driver as 0; the reply keeps the 2.
      {"4.9.1.3." + NR + " 2",
       "ZUL_SET_REMNODE_BLOCKED",
       SIF,
       {{0, "ID"}, {4, N}, {12, R}},
       "4.9.1.3." + NR,
       "2"},
      // WWN sets last: they rename the port and the node.
      {"3.7.1.2." + P + " " + NEW,
       "FCPH_SET_FC_PORT_WWN_REQ",
       "fcph",
       {{12, le32(0x15000082)}, {80, P}, {88, NEW}},
       "3.5.1.3." + NEW,
       "4"},
      {"4.3.1.1." + N + " 1100001b32a0ffee",
       "FCPH_SET_NODE_WWN_REQ",
       "fcph",
       {{12, le32(0x15000050)}, {84, N}, {92, "1100001B32A0FFEE"}},
       "4.2.1.2.0",
       "1100001B32A0FFEE"},
  };
  // An FCP object set writes its value text over the words from offset 4 on; the row's
  // size at 8 stays where the text does not reach.
  for (const Case& c : cases) {
    // The reply is the text after the suffix: the index components, the blank and value.
    std::string echo = c.oid.rfind("2.11.0", 0) == 0 ? c.oid.substr(6) : after_suffix(c.oid);
    EXPECT_EQ(sys().set(c.oid), echo) << c.oid;
    expect_request(sys(), c.msg, c.dst, 256, c.fields, 1, c.oid);
    EXPECT_EQ(sys().get(c.get), c.after) << c.oid;
  }
}

TEST_F(Set, FixedValueTooLongAndUnsupportedSets) {
  ASSERT_EQ(sys().ctl("reset"), "ok");
  struct Case {
    std::string oid, reply;
  } cases[] = {
      {"4.3.1.7." + N + " 1", "0"},
      {"3.5.1.5." + P + " 1234567890123", "Error: value too long"},
      {"3.7.1.2." + P + " 2100001B32A0FFEE2100001B32A0FFEE", "Error: value too long"},
      // A WWN value has room for 16 digits.
      {"3.7.1.2." + P + " 2100001B32A0FFEE0", "Error: value too long"},
      {"4.3.1.1." + N + " 1100001B32A0FFEE0", "Error: value too long"},
      {"4.3.1.1." + N + " 1100001B32A0FFEE1100001B32A0FFEE", "Error: value too long"},
      {"4.9.1.2." + NR + " 12345678", "Error: value too long"},
      {"2.11.0 1234567890123", "Error: value too long"},
      {"2.5.0 1", "Error: Not supported yet( 1)"},
      {"2.10.0 1", "Error: Not supported yet( 1)"},
      {"2.12.0 1", "Error: Not supported yet( 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sys().set(c.oid), c.reply) << c.oid;
  struct Quoted {
    std::vector<std::string> oids;
    std::string index;
  } quoted[] = {
      {{"3.7.1.5", "3.7.1.8", "3.7.1.9", "3.7.1.10", "3.7.1.12"}, P},
      {{"4.3.1.8", "4.4.1.4", "4.4.1.5", "4.5.1.2", "4.5.1.4", "4.5.1.5", "4.5.1.6"}, N},
      {{"4.6.1.2"}, N + ".0"},
      {{"4.9.1.5", "4.10.1.1", "4.10.1.5"}, NR},
      {{"4.13.1.2", "4.13.1.4", "4.13.1.6", "4.13.1.7", "4.13.1.8"}, NR + ".0"},
  };
  for (const Quoted& q : quoted)
    for (const std::string& o : q.oids)
      EXPECT_EQ(sys().set(o + "." + q.index + " 7"), "Error: Not supported yet(" + q.index + " 7)")
          << o;
  // Objects that only FCGET has: the set table has no row for them.
  const std::vector<std::string> get_only = {"1.2.0",
                                             "2.4.0",
                                             "2.14.0",
                                             "3.1.0",
                                             "3.2.1.2.0",
                                             "3.3.1.3." + A0,
                                             "3.4.1.2." + A0 + ".0",
                                             "3.5.1.3." + P,
                                             "3.6.1.3." + P + ".0",
                                             "3.7.1.14." + A0,
                                             "4.1.0",
                                             "4.3.1.2." + N,
                                             "4.3.1.17." + N,
                                             "4.4.1.6." + N,
                                             "4.7.1.2." + N + ".0",
                                             "4.8.1.1." + NR,
                                             "4.9.1.4." + NR,
                                             "4.11.1.2." + NR + ".0",
                                             "4.13.1.10." + NR + ".0"};
  for (const std::string& o : get_only)
    EXPECT_EQ(sys().set(o + " 1"), "Error: No such member(" + kTree + o + " 1)") << o;
  // None of them reached the driver: no SCSI command, no echo, no change.
  EXPECT_EQ(sys().ctl("last"), "none");
  EXPECT_EQ(sys().get("3.5.1.5." + P), "3");
}

}  // namespace
