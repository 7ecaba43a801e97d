// Unit tests of the manual page text: its length, sections, indentation and
// command list, and the roff page generated from it.
#include "console/hmkman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> manLines() {
  std::vector<std::string> v;
  std::string t = hmkMan;
  size_t p = 0;
  while (p < t.size()) {
    size_t nl = t.find('\n', p);
    EXPECT_NE(nl, std::string::npos) << "every line ends with a newline";
    v.push_back(t.substr(p, nl - p));
    p = nl + 1;
  }
  return v;
}

TEST(HmkMan, LayoutOfTheManualPage) {
  auto lines = manLines();
  ASSERT_EQ(lines.size(), 99u);
  EXPECT_EQ(lines[0], "");
  std::vector<std::string> heads;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& l = lines[i];
    if (l.empty()) continue;
    if (l[0] != ' ') {
      heads.push_back(l);
      EXPECT_TRUE(i == 1 || lines[i - 1].empty()) << l;  // sections are separated by empty lines
    } else {
      EXPECT_EQ(l.rfind("     ", 0), 0u) << l;  // body lines: five blanks
    }
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                             "OPERANDS", "COMMANDS"}));
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has("     hmkcon - Harmik Enterprise text mode interface"));
  EXPECT_TRUE(has("     -e      Enter SCRIPT mode, using the remainder of the command line as"));
  EXPECT_TRUE(has("             the input stream."));
  EXPECT_TRUE(has("                hmkcon [-q] [-s] [TARGET] < SCRIPT"));  // column 17
  EXPECT_TRUE(has("                cat SCRIPT | hmkcon [-q] [-s] [TARGET]"));
  EXPECT_TRUE(has("     -q      Quiet mode. Used by SCRIPT mode to disable echoing of input."));
  EXPECT_TRUE(has("     TARGET  [host[:port]]  specifies the target system of interest."));
  EXPECT_TRUE(has("             Comments (lines beginning with the # character) and blank lines"));
  // Columns count from 1: in OPTIONS and OPERANDS every explanation starts at
  // column 14 (behind its option or operand, or alone on a continuation line),
  // the examples of -s at column 17.
  auto sec = [&](const char* name) { return std::find(lines.begin(), lines.end(), name); };
  int explained = 0, examples = 0;
  for (auto l = sec("OPTIONS") + 2; l != sec("COMMANDS"); ++l) {
    if (l->empty() || *l == "OPERANDS") continue;
    size_t col = l->find_first_not_of(' ');
    if (col == 5 && l->find("  ", 5) != std::string::npos) {
      col = l->find_first_not_of(' ', l->find(' ', 5));  // behind the option or operand
      explained++;
    }
    if (l->find("hmkcon [-q] [-s] [TARGET]") != std::string::npos) {
      EXPECT_EQ(col, 16u) << *l;
      examples++;
    } else {
      EXPECT_EQ(col, 13u) << *l;
    }
  }
  EXPECT_EQ(explained, 6);  // -e -s -q TARGET STRING SCRIPT
  EXPECT_EQ(examples, 2);
  EXPECT_TRUE(has("     Command lines are limited to 32 words or 256 characters."));
  // The synopsis: the last two forms on consecutive lines.
  auto it = std::find(lines.begin(), lines.end(), "     hmkcon [-q] [-s] [TARGET] < SCRIPT");
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*(it + 1), "     cat SCRIPT | hmkcon [-q] [-s] [TARGET]");
  // The command list: command at column 6, description at column 30.
  const char* list[][2] = {
      {"connect [host[:port]]", "connect to [target]"},  // without it: the current target
      {"scan", "scan target for configuration"},
      {"host", "target host information"},
      {"adaps", "target adapter bindings"},
      {"adap [num]", "target adapter [num] info"},
      {"port [num]", "target port [num] info"},
      {"conn [num]", "target connector [num] info"},
      {"node [num]", "target node [num] info"},
      {"scsi [num]", "target node [num] scsi info"},
      {"remotes [num]", "target node [num] remotes info"},
      {"lines [num]", "set console [num] lines"},
      {"ver", "version"},
      {"man", "man page"},
      {"help", "help menu"},
      {"exit", "exit"},
  };
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("connect ") == 5; });
  ASSERT_NE(first, lines.end());
  for (const auto& row : list) {
    std::string want = "     " + std::string(row[0]);
    want.resize(29, ' ');
    EXPECT_EQ(*first++, want + row[1]);
  }
}

}  // namespace
