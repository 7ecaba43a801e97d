#include "snmp/oidindex.h"

#include <gtest/gtest.h>

namespace kavsnmp {
namespace {

TEST(OidIndex, EncodesEachKindAndDecodesBack) {
  struct Case {
    const char* kinds;
    const char* text;
    Oid subids;
    const char* decoded;  // what decoding gives back (WWNs in upper case)
  };
  const Case cases[] = {
      {"", "", {}, ""},
      {"I", "7", {7}, "7"},
      {"I", "4294967295", {4294967295u}, "4294967295"},
      {"P", "200000e08b012345", {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45}, "200000E08B012345"},
      {"A", "ifc@1,0", {7, 'i', 'f', 'c', '@', '1', ',', '0'}, "ifc@1,0"},
      {"AI", "ifc@1,0.3", {7, 'i', 'f', 'c', '@', '1', ',', '0', 3}, "ifc@1,0.3"},
      {"NRI", "100000E08B012345.200000203711A001.2",
       {0x10, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45, 0x20, 0, 0, 0x20, 0x37, 0x11, 0xA0, 0x01, 2},
       "100000E08B012345.200000203711A001.2"},
  };
  for (const Case& c : cases) {
    auto e = encode_index(c.kinds, c.text);
    ASSERT_TRUE(e) << c.kinds << " " << c.text;
    EXPECT_EQ(*e, c.subids) << c.text;
    auto d = decode_index(c.kinds, c.subids);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.decoded);
  }
}

TEST(OidIndex, RefusesTextThatIsNotOfItsKind) {
  struct Case {
    const char* kinds;
    std::string text;
  };
  const Case cases[] = {
      {"P", "200000E08B01234"},           // 15 digits
      {"P", "200000E08B0123456"},         // 17 digits
      {"P", "200000E08B01234G"},          // not hex
      {"I", "x"},                         // not decimal
      {"I", "4294967296"},                // beyond 32 bits
      {"I", ""},                          // empty
      {"A", ""},                          // empty name
      {"A", std::string(64, 'a')},        // longer than the agent's room
      {"AI", "ifc@1,0"},                  // a component missing
      {"I", "1.2"},                       // one too many
      {"", "0"},                          // a scalar with an index
  };
  for (const Case& c : cases) EXPECT_FALSE(encode_index(c.kinds, c.text)) << c.kinds << " " << c.text;
}

TEST(OidIndex, InvalidSubidentifiersAreNoInstance) {
  struct Case {
    const char* kinds;
    Oid subids;
  };
  const Case cases[] = {
      {"P", {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23}},        // 7 bytes
      {"P", {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 256}},   // not a byte
      {"P", {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45, 1}},  // one more
      {"A", {3, 'a', 'b'}},                               // shorter than its length
      {"A", {0}},                                         // empty name
      {"A", {64, 'a'}},                                   // longer than the room
      {"A", {2, 'a', '.'}},                               // "." cannot be in a component
      {"A", {2, 'a', ' '}},                               // nor a blank
      {"A", {1, 0x80}},                                   // nor a character above ASCII
      {"I", {}},                                          // missing
      {"", {0}},                                          // a scalar's instance is .0 of its suffix
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_index(c.kinds, c.subids)) << c.kinds;
}

TEST(OidIndex, OidTexts) {
  EXPECT_EQ(oid_text(Oid{1, 3, 6}), ".1.3.6");
  EXPECT_EQ(parse_oid(".1.3.6"), (Oid{1, 3, 6}));
  EXPECT_EQ(parse_oid("4.9.1.3"), (Oid{4, 9, 1, 3}));
  EXPECT_FALSE(parse_oid("1..3"));
  EXPECT_FALSE(parse_oid("1.3."));
  EXPECT_FALSE(parse_oid("1.x"));
}

}  // namespace
}  // namespace kavsnmp
