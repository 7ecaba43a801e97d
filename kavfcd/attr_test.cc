// The parsers of the transport class's attribute texts, and the bounded read of a file.
#include "kavfcd/attr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace kavfcd {
namespace {

// One row for the 64-bit parsers: the text and the number it must give. A want of nullopt means
// the text must be refused, which keeps a refusal apart from a parsed 0.
struct u64_case {
  const char* text;
  std::optional<uint64_t> want;
};

TEST(Attr, HexCountersAndPortIds) {
  const u64_case hex[] = {
      {"0x0", 0},
      {"0x1a2B", 0x1a2b},
      {"0xffffffffffffffff", ~uint64_t(0)},
      {"0x0000000000000000012", 0x12},  // leading zeros beyond 16 digits
      {"0x1ffffffffffffffff", std::nullopt},  // past 64 bits
      {"12", std::nullopt},                 // no 0x
      {"0x", std::nullopt},
      {"0x12g", std::nullopt},
      {"", std::nullopt},
      {"lots", std::nullopt},
  };
  // All rows share this one EXPECT, so the streamed text is what tells which row failed.
  for (const u64_case& c : hex) EXPECT_EQ(parse_hex64(c.text), c.want) << c.text;
  EXPECT_EQ(parse_port_id("0x010200"), 0x010200u);
  // 0x1000000 is 2^24, one past the largest 24-bit address 0xffffff.
  EXPECT_EQ(parse_port_id("0x1000000"), std::nullopt);
  EXPECT_EQ(parse_port_id("0x01x200"), std::nullopt);
  // 18446744073709551615 is 2^64 - 1, the last number that fits; the one after it must be refused,
  // not wrapped to 0.
  const u64_case dec[] = {{"0", 0}, {"18446744073709551615", ~uint64_t(0)},
                          {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"1a", std::nullopt}};
  for (const u64_case& c : dec) EXPECT_EQ(parse_dec64(c.text), c.want) << c.text;
}

TEST(Attr, WorldWideNames) {
  // The most significant byte comes first, so comparing two arrays byte by byte orders WWNs as
  // numbers.
  EXPECT_EQ(parse_wwn("0x10000090fa1b2c3d"),
            (wwn_t{0x10, 0x00, 0x00, 0x90, 0xfa, 0x1b, 0x2c, 0x3d}));
  // Short texts are filled with zeros on the left: the single digit ends up in the last byte.
  EXPECT_EQ(parse_wwn("0x1"), (wwn_t{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(parse_wwn("10000090fa1b2c3d"), std::nullopt);
  EXPECT_EQ(parse_wwn("0x10000090fa1b2c3d0"), std::nullopt);
}

struct code_case {
  const char* text;
  std::optional<uint32_t> want;
};

TEST(Attr, SpeedsStatesTypesAndClasses) {
  // Each gigabit counts 8 units, so "32 Gbit" gives 32 * 8 = 256. Of a list the last entry counts:
  // "2 Gbit, 4 Gbit, 8 Gbit" gives 8 * 8 = 64. "0 Gbit" is refused rather than coded as 0.
  const code_case speeds[] = {{"1 Gbit", 8},   {"4 Gbit", 32},       {"8 Gbit", 64},
                              {"32 Gbit", 256}, {"2 Gbit, 4 Gbit, 8 Gbit", 64},
                              {"unknown", std::nullopt}, {"Not Negotiated", std::nullopt},
                              {"0 Gbit", std::nullopt}, {"fast", std::nullopt}};
  for (const code_case& c : speeds) EXPECT_EQ(parse_speed(c.text), c.want) << c.text;
  // Here 0 is a real answer, link down, and differs from nullopt, state not known. The match is
  // case-sensitive, so "online" is refused.
  const code_case states[] = {{"Online", 1}, {"Linkdown", 0}, {"Offline", 0}, {"Blocked", 0},
                              {"Unknown", std::nullopt}, {"online", std::nullopt}};
  for (const code_case& c : states) EXPECT_EQ(parse_port_state(c.text), c.want) << c.text;
  const code_case types[] = {{"LPort (private loop)", 0},
                             {"NLPort (fabric via loop)", 1},
                             {"Point-To-Point (direct nport connection)", 2},
                             {"NPort (fabric via point-to-point)", 3},
                             {"NPIV VPORT", 3},
                             {"Unknown", std::nullopt},
                             {"Other", std::nullopt}};
  for (const code_case& c : types) EXPECT_EQ(parse_port_type(c.text), c.want) << c.text;
  const code_case classes[] = {{"Class 3", 3}, {"Class 2, Class 3", 2}, {"Class 0", std::nullopt},
                               {"3", std::nullopt}};
  for (const code_case& c : classes) EXPECT_EQ(parse_class(c.text), c.want) << c.text;
}

TEST(Attr, ScsiAndPciAddresses) {
  auto a = parse_hctl("2:0:17:4097");
  // ASSERT ends the test here on a refusal; the lines below would otherwise dereference an empty
  // optional.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, 2u);
  EXPECT_EQ(a->target, 17u);
  EXPECT_EQ(a->lun, 4097u);
  EXPECT_FALSE(parse_hctl("2:0:17"));
  EXPECT_FALSE(parse_hctl("2:0:x:1"));
  // The kernel's int_to_scsilun: LUN 1 is 00 01 00 00 ..., LUN 0x4001 is 40 01 ...
  EXPECT_EQ(scsilun_bytes(1), (wwn_t{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scsilun_bytes(0x4001), (wwn_t{0x40, 1, 0, 0, 0, 0, 0, 0}));
  // The number is cut into 16-bit words, lowest word first, each written high byte first:
  // 0x00020001 gives 00 01 for the low word, then 00 02 for the high one.
  EXPECT_EQ(scsilun_bytes(0x00020001), (wwn_t{0, 1, 0, 2, 0, 0, 0, 0}));
  auto p = parse_pci("0000:41:00.1");
  ASSERT_TRUE(p);
  // The fields are hex: bus "41" is 0x41, which is 65.
  EXPECT_EQ(p->bus, 0x41u);
  EXPECT_EQ(p->function, 1u);
  EXPECT_FALSE(parse_pci("0000:41:00"));
  EXPECT_FALSE(parse_pci("host0"));
  EXPECT_FALSE(parse_pci("0000:41:20.0"));  // device past 31
}

TEST(Attr, ReadsOnlyRegularFilesOfAPage) {
  // A writable array, because mkdtemp replaces the XXXXXX in place.
  char dir[] = "/tmp/kavfcd-attr-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  auto put = [&](const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before read_attr opens it.
    std::ofstream(d + "/" + name) << text;
  };
  put("speed", "8 Gbit\n");
  put("empty", "");
  // Not an empty file, but nothing is left once the line end is taken off, so the reason is the
  // same as for "empty".
  put("blank", "\n");
  put("big", std::string(5000, 'x'));
  ::mkdir((d + "/dir").c_str(), 0755);
  // The link points to itself, so resolving it fails with ELOOP.
  ASSERT_EQ(::symlink("loop", (d + "/loop").c_str()), 0);
  ::mkfifo((d + "/fifo").c_str(), 0644);
  std::string why;
  EXPECT_EQ(read_attr(d + "/speed", &why), "8 Gbit");
  const std::pair<const char*, const char*> bad[] = {
      {"empty", "empty"}, {"blank", "empty"}, {"big", "longer than 4096 bytes"},
      {"dir", "not a regular file"}, {"fifo", "not a regular file"},
      {"loop", "Too many levels of symbolic links"}, {"missing", "No such file or directory"}};
  for (auto [name, reason] : bad) {
    // Cleared for each row, so that the reason of the row before cannot satisfy the check.
    why.clear();
    EXPECT_EQ(read_attr(d + "/" + name, &why), std::nullopt) << name;
    EXPECT_EQ(why, reason) << name;
  }
  // rmdir removes only an empty directory, so the entries have to go first.
  for (const char* n : {"speed", "empty", "blank", "big", "loop", "fifo"}) ::unlink((d + "/" + n).c_str());
  ::rmdir((d + "/dir").c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace kavfcd
