// The log's two line forms, its levels, and texts from outside that stay on one line.
#include "gateway/logger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kavgate {
namespace {

// Checks the text that line() returns for both formats, then the lookups by name and the level
// threshold. The tests compare whole strings and pass the time stamp in, empty or fixed, so no
// result depends on the clock and nothing is written to the log stream.
TEST(Logger, LogfmtQuotesWhatIsNotAPlainWord) {
  Logger log(LogLevel::info, LogFormat::logfmt);
  struct Case {
    std::string value, written;
  } cases[] = {
      {"refused", "refused"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"two\nlines\r", "\"two\\nlines\\r\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"\xFF", "\xEF\xBF\xBD"},  // made valid UTF-8
  };
  // The message has a space and is quoted each time; only the form of v changes from case to case.
  for (const Case& c : cases)
    EXPECT_EQ(log.line(LogLevel::info, "probe failed", {{"v", c.value}}, ""),
              "level=info msg=\"probe failed\" v=" + c.written);
  // A time stamp is written as given, without quotes, and comes first.
  EXPECT_EQ(log.line(LogLevel::warn, "x", {}, "2027-01-03T00:00:00.000Z"),
            "ts=2027-01-03T00:00:00.000Z level=warn msg=x");
}

TEST(Logger, JsonKeepsTheFieldsInOrder) {
  Logger log(LogLevel::debug, LogFormat::json);
  // The value of err holds a real newline, while the raw string expected below holds a backslash
  // and an n.
  std::string line = log.line(LogLevel::debug, "probe", {{"target", "a:1"}, {"err", "x\ny"}},
                              "2027-01-03T00:00:00.000Z");
  EXPECT_EQ(
      line,
      R"({"ts":"2027-01-03T00:00:00.000Z","level":"debug","msg":"probe","target":"a:1","err":"x\ny"})");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Logger, LevelsAndFormatsByName) {
  LogLevel l = LogLevel::info;
  for (auto [name, level] : {std::pair{"debug", LogLevel::debug},
                             {"info", LogLevel::info},
                             {"warn", LogLevel::warn},
                             {"error", LogLevel::error}}) {
    // Each name must survive the round trip: parsed to its level, then printed as the same name.
    ASSERT_TRUE(parse_log_level(name, &l)) << name;
    EXPECT_EQ(l, level);
    EXPECT_STREQ(log_level_name(level), name);
  }
  // Names match exactly, so upper case is refused.
  EXPECT_FALSE(parse_log_level("INFO", &l));
  EXPECT_FALSE(parse_log_level("", &l));
  LogFormat f = LogFormat::logfmt;
  EXPECT_TRUE(parse_log_format("json", &f));
  EXPECT_EQ(f, LogFormat::json);
  EXPECT_FALSE(parse_log_format("text", &f));

  // The threshold is inclusive: warn lets warn and error through and stops info.
  Logger warn(LogLevel::warn);
  EXPECT_FALSE(warn.enabled(LogLevel::info));
  EXPECT_TRUE(warn.enabled(LogLevel::error));
}

}  // namespace
}  // namespace kavgate
