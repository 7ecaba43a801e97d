#include "agent/fcoid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(FcOid, ComponentCount) {
  struct Case {
    const char* text;
    int count;
  } cases[] = {
      {"", 0},         {" 1.2", 0},      {".", 1},     {"1.", 2},
      {"4.3.1.17", 4}, {"5", 1},         {"5 7.1", 1}, {".1.3.6.1.4.1.32473.3.", 9},
      {"a..b", 3},     {"2.5.0 1.5", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(fc_oidlen(c.text), c.count) << c.text;
  EXPECT_EQ(fc_oidlen(nullptr), 0);
}

TEST(FcOid, Shift) {
  const char* t = "4.1.0 17";
  EXPECT_STREQ(fc_oidNshift(t, 3), " 17");
  EXPECT_STREQ(fc_oidNshift("4.3.1.9.X", 4), "X");
  EXPECT_STREQ(fc_oidNshift("4.3", 0), "4.3");
  EXPECT_STREQ(fc_oidNshift("4.3", 9), "");
  const char* prefix = ".1.3.6.1.4.1.32473.3.";
  std::string oid = std::string(prefix) + "4.1.0";
  EXPECT_STREQ(fc_oidNshift(oid.c_str(), fc_oidlen(prefix)), "4.1.0");
}

TEST(FcOid, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int n;
    int result;
  } cases[] = {
      {"4.3.1.17.AB", "4.3.1.1", 4, 4},
      {"4.3.1.1.AB", "4.3.1.1", 4, 0},
      {"4.1", "4.1.0", 3, -3},
      {"4.1.0", "4.1", 3, 3},
      {"2.5.0 1.5", "2.5.0", 3, 0},
      {"", "", 3, 0},
      {"", "1", 3, -1},
      {"1", "", 3, 1},
      {"17", "9", 1, 1},
      {"9", "17", 1, -1},
      {"4.2", "4.3", 2, -2},
      {"4.3", "4.2", 2, 2},
      {"4.2", "4.3", 1, 0},
      {"4.2", "9.9", 0, 0},
      {"3.5.1.3", "3.5.1.3", 4, 0},
      {"3.5.1.30", "3.5.1.3", 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fc_oidNcmp(c.a, c.b, c.n), c.result) << c.a << " / " << c.b << " / " << c.n;
  }
  EXPECT_EQ(fc_oidNcmp(nullptr, nullptr, 1), 0);
  EXPECT_EQ(fc_oidNcmp(nullptr, "1", 1), -1);
  // Characters compare as signed bytes.
  EXPECT_LT(fc_oidNcmp("\x80", "a", 1), 0);
}

TEST(FcOid, Copy) {
  char dst[32];
  EXPECT_STREQ(fc_oidNcpy("AB.CD EF", dst, 5, sizeof dst), "AB.CD");
  EXPECT_STREQ(fc_oidNcpy("200000E08B012345.3", dst, 1, sizeof dst), "200000E08B012345");
  EXPECT_STREQ(fc_oidNcpy("A.B.C", dst, 2, sizeof dst), "A.B");
  strcpy(dst, "keep");
  EXPECT_STREQ(fc_oidNcpy("A.B", dst, 0, sizeof dst), "keep");
  char small[4];
  EXPECT_STREQ(fc_oidNcpy("ABCDEFG", small, 1, sizeof small), "ABC");
  EXPECT_EQ(fc_complen("200000E08B012345.3"), 16u);
  EXPECT_EQ(fc_complen("12 x"), 2u);
}

TEST(FcOid, WwnToRaw) {
  uint8_t raw[8];
  wwn_hex2raw("200000e08b012345", raw);
  const uint8_t want[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  EXPECT_EQ(memcmp(raw, want, 8), 0);
  char text[17];
  fc_typ2str(text, sizeof text, raw, sizeof raw, 8, FCT_OCTETS);
  EXPECT_STREQ(text, "200000E08B012345");
  // Short text: missing digits are 0, nothing past the component is read.
  wwn_hex2raw("12.34567890ABCDEF", raw);
  const uint8_t short_want[8] = {0x12, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(raw, short_want, 8), 0);
  wwn_hex2raw("zz0000000000000G", raw);
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[7], 0);
}

std::string typ(const void* raw, size_t size, uint32_t count, int32_t type, size_t out = 128) {
  std::string buf(out, 'x');
  fc_typ2str(buf.data(), out, raw, size, count, type);
  return std::string(buf.c_str());
}

TEST(FcOid, ValueText) {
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
  EXPECT_EQ(typ(pair, 4, 2, FCT_UINT16), "5:6");
  EXPECT_EQ(typ(two, 8, 2, FCT_UINT), "12:34");
  EXPECT_EQ(typ(two, 8, 1, FCT_UINT), "12");
  EXPECT_EQ(typ(two, 8, 0, FCT_UINT), "");
  EXPECT_EQ(typ(small, 3, 3, FCT_UINT8), "1:200:3");
  EXPECT_EQ(typ("ABCDEF", 6, 4, FCT_STRING), "ABCD");
  EXPECT_EQ(typ("AB\0CD", 5, 4, FCT_STRING), "AB");
  EXPECT_EQ(typ(&v258, 4, 1, 0), "Error: Unknown oid->type 0");
  EXPECT_EQ(typ(&v258, 4, 1, 9), "Error: Unknown oid->type 9");
  EXPECT_EQ(typ(&v258, 4, 1, 18), "258");  // low four bits 2
  // Bounded: elements the raw value lacks are not read, out is never overrun.
  EXPECT_EQ(typ(two, 8, 1000, FCT_UINT), "12:34");
  EXPECT_EQ(typ(two, 8, 2, FCT_UINT, 4), "12:");
  EXPECT_EQ(typ("ABCDEF", 6, 100, FCT_STRING, 4), "ABC");
  EXPECT_EQ(typ(small, 3, 3, FCT_OCTETS, 5), "01C8");
}

TEST(FcOid, StringTerminatesAtCount) {
  char out[8];
  memset(out, 'x', sizeof out);
  fc_typ2str(out, sizeof out, "AB", 3, 4, FCT_STRING);
  EXPECT_EQ(out[4], '\0');
  EXPECT_STREQ(out, "AB");
}

}  // namespace
