/*
 * Checks how a SET's value becomes FCSET text, and which column suffixes are settable. Each
 * conversion case looks up its column first, so the expected result depends on the column's syntax
 * as well as on the PDU's type and bytes.
 */
#include "snmp/subagent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <gtest/gtest.h>

namespace kavsnmp {
namespace {

TEST(Subagent, SetValuesAsTheAgentTakesThem) {
  struct Case {
    const char* suffix;
    int asn_type;
    long number;
    // A std::string because a WWN holds zero bytes: the eight-byte case passes its length, as a
    // bare literal would end at the first zero.
    std::string bytes;
    const char* text;  // the FCSET value, or null
    int error;
  };
  const Case cases[] = {
      {"4.9.1.3", ASN_INTEGER, 1, "", "1", SNMP_ERR_NOERROR},
      {"4.9.1.3", ASN_INTEGER, 0, "", "0", SNMP_ERR_NOERROR},
      {"4.9.1.3", ASN_INTEGER, -1, "", nullptr, SNMP_ERR_WRONGVALUE},
      {"4.9.1.3", ASN_OCTET_STR, 0, "1", nullptr, SNMP_ERR_WRONGTYPE},
      {"3.7.1.2", ASN_OCTET_STR, 0, std::string("\x20\x00\x00\xE0\x8B\x01\x23\x45", 8),
       "200000E08B012345", SNMP_ERR_NOERROR},
      {"3.7.1.2", ASN_OCTET_STR, 0, "\x20\x00", nullptr, SNMP_ERR_WRONGLENGTH},
      {"3.7.1.2", ASN_INTEGER, 5, "", nullptr, SNMP_ERR_WRONGTYPE},
      {"4.4.1.3", ASN_OCTET_STR, 0, "23", "23", SNMP_ERR_NOERROR},
      {"4.4.1.3", ASN_OCTET_STR, 0, "2 3", nullptr, SNMP_ERR_WRONGVALUE},  // cut at the blank
      {"4.4.1.3", ASN_OCTET_STR, 0, "2.3", nullptr, SNMP_ERR_WRONGVALUE},  // cut at the "."
      {"4.4.1.3", ASN_OCTET_STR, 0, "", nullptr, SNMP_ERR_WRONGLENGTH},
      {"3.7.1.17", ASN_COUNTER, 5, "", nullptr, SNMP_ERR_NOTWRITABLE},     // no counter is set
  };
  for (const Case& c : cases) {
    const Column* column = find_column(c.suffix);
    ASSERT_NE(column, nullptr) << c.suffix;
    SetValue v = set_value_text(*column, c.asn_type, c.number, c.bytes);
    EXPECT_EQ(v.error, c.error) << c.suffix << " " << c.bytes;
    // For a refused value only the error code is fixed; its text is left unchecked.
    if (c.text) {
      EXPECT_EQ(v.text, c.text) << c.suffix;
    }
  }
}

TEST(Subagent, OnlyRowsOfTheAgentsSetTableAreSettable) {
  EXPECT_TRUE(settable("4.9.1.3"));
  EXPECT_TRUE(settable("3.5.1.5"));
  EXPECT_FALSE(settable("3.5.1.3"));
  EXPECT_FALSE(settable("5.1.0"));
}

}  // namespace
}  // namespace kavsnmp
