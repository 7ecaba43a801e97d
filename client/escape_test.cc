// The clients' terminal escaping: what is escaped, what stays, and that JSON stays JSON.
#include "client/escape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using kavclient::terminal_text;

TEST(TerminalText, ControlsAreEscapedTheRestStays) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b]0;pwned\x07", "\\x1B]0;pwned\\x07"},  // a new terminal title
      {"50%\r100%", "50%\\x0D100%"},               // a line overwritten
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7F"},
      {"\xc2\x9b" "2J", "\\u009B2J"},          // C1 CSI in UTF-8
      {"\x9b" "2J", "\\x9B2J"},                // C1 CSI as one byte
      {"\xe2\x80\xae" "txt.exe", "\\u202Etxt.exe"},  // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
      {"\xe2\x80\x8f", "\\u200F"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf\xe9"},                  // Latin-1 that is no control stays
      {"\xe2\x80", "\xe2\\x80"},               // a cut sequence: its C1-range byte is escaped
      {"\xed\xa0\x80", "\xed\xa0\\x80"},      // a surrogate is no UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.out;
  EXPECT_EQ(terminal_text("a\nb", false), "a\\x0Ab");
}

TEST(TerminalText, JsonStaysJson) {
  nlohmann::json j = {{"v", "\xe2\x80\xae\x1b[2J\xc2\x85 ok"}};
  std::string shown = terminal_text(j.dump());
  EXPECT_EQ(shown, "{\"v\":\"\\u202E\\u001b[2J\\u0085 ok\"}");
  EXPECT_EQ(nlohmann::json::parse(shown), j);
}

}  // namespace
