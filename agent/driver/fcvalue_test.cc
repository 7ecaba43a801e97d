// Value texts: every value type, the separators, the bounds of the raw value and of
// the output, and the error text of an unknown type.
#include "agent/driver/fcvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string typ(const void* raw, size_t size, uint32_t count, int32_t type, size_t out = 128) {
  std::string buf(out, 'x');
  fc_typ2str(buf.data(), out, raw, size, count, type);
  return std::string(buf.c_str());
}

TEST(FcValue, ValueText) {
  int32_t minus1 = -1;
  uint32_t v258 = 258;
  uint16_t pair[2] = {5, 6};
  uint32_t two[2] = {12, 34};
  uint8_t small[3] = {1, 200, 3};
  uint32_t big = 0xABCDEF12;
  EXPECT_EQ(typ(&minus1, 4, 1, FCT_INT), "-1");
  EXPECT_EQ(typ(&minus1, 4, 1, FCT_UINT), "4294967295");
  EXPECT_EQ(typ(&v258, 4, 1, FCT_HEX24), "000102");
  EXPECT_EQ(typ(&big, 4, 1, FCT_HEX24), "ABCDEF12");
  EXPECT_EQ(typ(&v258, 4, 1, FCT_HEX32), "00000102");
  // 64-bit counters: past 2^32, the largest value, and a raw value too short for one.
  uint64_t wide[2] = {0x123456789ull, ~0ull};
  EXPECT_EQ(typ(wide, 16, 1, FCT_UINT64), "4886718345");
  EXPECT_EQ(typ(wide, 16, 2, FCT_UINT64), "4886718345:18446744073709551615");
  EXPECT_EQ(typ(wide, 7, 1, FCT_UINT64), "");
  EXPECT_EQ(typ(pair, 4, 2, FCT_UINT16), "5:6");
  EXPECT_EQ(typ(two, 8, 2, FCT_UINT), "12:34");
  EXPECT_EQ(typ(two, 8, 1, FCT_UINT), "12");
  EXPECT_EQ(typ(two, 8, 0, FCT_UINT), "");
  EXPECT_EQ(typ(small, 3, 3, FCT_UINT8), "1:200:3");
  EXPECT_EQ(typ("ABCDEF", 6, 4, FCT_STRING), "ABCD");
  EXPECT_EQ(typ("AB\0CD", 5, 4, FCT_STRING), "AB");
  EXPECT_EQ(typ(&v258, 4, 1, 0), "Error: Unknown oid->type 0");
  EXPECT_EQ(typ(&v258, 4, 1, 10), "Error: Unknown oid->type 10");
  EXPECT_EQ(typ(&v258, 4, 1, 18), "258");  // low four bits 2
  // Bounded: elements the raw value lacks are not read, out is never overrun.
  EXPECT_EQ(typ(two, 8, 1000, FCT_UINT), "12:34");
  EXPECT_EQ(typ(two, 8, 2, FCT_UINT, 4), "12:");
  EXPECT_EQ(typ("ABCDEF", 6, 100, FCT_STRING, 4), "ABC");
  EXPECT_EQ(typ(small, 3, 3, FCT_OCTETS, 5), "01C8");
}

TEST(FcValue, StringTerminatesAtCount) {
  char out[8];
  memset(out, 'x', sizeof out);
  fc_typ2str(out, sizeof out, "AB", 3, 4, FCT_STRING);
  EXPECT_EQ(out[4], '\0');
  EXPECT_STREQ(out, "AB");
}

}  // namespace
