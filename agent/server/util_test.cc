// Tokenizer, time stamp and millisecond clock.
#include "agent/server/util.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/server/config.h"
#include "agent/server/log.h"
#include "agent/server/loop.h"
#include "agent/server/process.h"

namespace {

std::vector<std::string> toks(std::string text, int max) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* t[16];
  int n = buf2toks(buf.data(), t, max);
  return std::vector<std::string>(t, t + n);
}

using V = std::vector<std::string>;

TEST(Tokenizer, SplitsAtEverySeparatorAndGroupsQuotes) {
  struct Case {
    const char* text;
    int max;
    V want;
  } cases[] = {
      {"LOGREAD 0x10,64", 3, {"LOGREAD", "0x10", "64"}},
      {"Port 5678 extra", 2, {"Port", "5678"}},
      {"  a;b|c\td\re\nf", 16, {"a", "b", "c", "d", "e", "f"}},
      {"\"a b\"", 4, {"a b"}},
      {"\"\"", 4, {""}},
      {"x \"a;b\" y", 4, {"x", "a;b", "y"}},
      {"\"unclosed here", 4, {"unclosed here"}},
      {"ab\"cd\" e", 4, {"ab\"cd\"", "e"}},
      {"LOGREAD 0 100 5", 3, {"LOGREAD", "0", "100"}},
      {"", 3, {}},
      {" ,;| ", 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(toks(c.text, c.max), c.want) << c.text;
}

TEST(Tokenizer, LeavesTheRestAfterTheLastTokenUntouched) {
  char buf[] = "Port 5678 extra words";
  char* t[2];
  ASSERT_EQ(buf2toks(buf, t, 2), 2);
  EXPECT_STREQ(t[1], "5678");
  EXPECT_STREQ(t[1] + 5, "extra words");
}

// Texts that end right before an unreadable page: a read past the terminator faults.
TEST(Tokenizer, NeverReadsPastTheTerminator) {
  long page = sysconf(_SC_PAGESIZE);
  char* mem = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  struct Case {
    const char* text;
    int max;
    int want;
  } cases[] = {
      {"LOGREAD 0 \"unclosed", 3, 3}, {"\"", 3, 1},     {"a \"", 3, 2},
      {"LOGREAD 0 \"x\"", 3, 3},      {"a b c ", 3, 3}, {"abc", 3, 1},
  };
  for (const auto& c : cases) {
    size_t len = strlen(c.text);
    char* text = mem + page - len - 1;
    memcpy(text, c.text, len + 1);
    char* t[4];
    EXPECT_EQ(buf2toks(text, t, c.max), c.want) << c.text;
  }
  munmap(mem, 2 * page);
}

TEST(Tokenizer, CustomSeparators) {
  char buf[] = "a.b..c";
  char* t[4];
  ASSERT_EQ(string2toks(buf, ".", t, 4), 3);
  EXPECT_STREQ(t[2], "c");
}

TEST(TimeStamp, IsTwentyCharactersOfLocalCalendarText) {
  time_t t = 985189037;  // a fixed moment; its text depends on the local zone
  struct tm tmv;
  localtime_r(&t, &tmv);
  char want[64];
  strftime(want, sizeof(want), "%b %e %H:%M:%S %Y", &tmv);
  char got[32];
  EXPECT_STREQ(ourtime_r(t, got), want);
  EXPECT_EQ(strlen(got), 20u);
  EXPECT_EQ(strlen(ourtime()), 20u);
  // Day numbers below 10 are padded with a blank.
  struct tm early = {};
  early.tm_year = 101, early.tm_mon = 2, early.tm_mday = 1, early.tm_hour = 12, early.tm_isdst = -1;
  EXPECT_STREQ(ourtime_r(mktime(&early), got), "Mar  1 12:00:00 2001");
}

TEST(Clock, CountsMillisecondsFromTheStart) {
  starttime = time(nullptr);
  int64_t ms = elapsedmillitime();
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 2000);
  starttime -= 10;
  EXPECT_GE(elapsedmillitime(), ms + 10000);
}

TEST(Strterm, CutsAtTheFirstLineEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"REV\r\nsecond", "REV"}, {"\nREV", ""}, {"REV", "REV"}, {"a\rb", "a"}, {"", ""}};
  for (const auto& c : cases) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%s", c.in);
    EXPECT_EQ(strterm(buf), (int)strlen(c.out));
    EXPECT_STREQ(buf, c.out);
  }
}

}  // namespace

namespace {

TEST(Errors, ReportCarriesTheSystemErrorAndSerrorExitsWithOne) {
  testing::internal::CaptureStdout();
  errno = ENOENT;
  plogerror("conf(fopen(x))");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nconf(fopen(x)) Error 2: No such file or directory\n");
  EXPECT_EXIT(
      {
        errno = EACCES;
        serror("stop");
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(HexDump, SixteenBytesALineWithPrintableColumn) {
  const char bytes[] = "ABCDEFGHIJKLMNOP\x01Z";
  testing::internal::CaptureStdout();
  hexdump(bytes, 18);
  std::string out = testing::internal::GetCapturedStdout();
  std::string rule(57, '=');
  ASSERT_EQ(out.substr(0, 58), rule + "\n");
  EXPECT_EQ(out.substr(out.size() - 58), rule + "\n");
  EXPECT_NE(out.find(": 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"),
            std::string::npos);
  EXPECT_NE(out.find(": 01 5a " + std::string(14 * 3, ' ') + ".Z" + std::string(14, ' ') + "\n"),
            std::string::npos)
      << out;
}

}  // namespace
