// The event log objects through a real kavond: size, window read, station entries, the
// severity mask and repeat runs, the Started and Halted entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/fc_support.h"

namespace {

using fc::kTree;

// The entries of the log without their time stamps.
std::vector<std::string> entries(const std::string& log) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < log.size()) {
    size_t nl = log.find('\n', p);
    std::string line = log.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    out.push_back(line.size() > 21 ? line.substr(21) : line);
    if (nl == std::string::npos) break;
    p = nl + 1;
  }
  return out;
}

// Entries written after the session opened (those before are the session's own).
std::vector<std::string> after_open(const std::string& log) {
  auto all = entries(log);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == "ZUL NOTCE: Registration completed")
      return std::vector<std::string>(all.begin() + i + 1, all.end());
  return all;
}

TEST(EventLog, StartedSessionAndHaltedEntries) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_TRUE(sys.wait_fclog("ZUL NOTCE: Registration completed\n"));
  ASSERT_EQ(sys.halt(), 0);
  auto e = entries(sys.fclog());
  ASSERT_GE(e.size(), 7u);
  EXPECT_EQ(e[0], "ZUL NOTCE: ***** Started *****");
  EXPECT_EQ(e[1], "ZUL DEBUG: snd_open");
  EXPECT_EQ(e[2], "ZUL NOTCE: Initialization completed");
  EXPECT_EQ(e[3].rfind("ZUL DEBUG: snd_open() handle=0x", 0), 0u) << e[3];
  EXPECT_EQ(e[4], "ZUL NOTCE: Registration completed");
  EXPECT_EQ(e[e.size() - 2], "ZUL DEBUG: snd_close");
  EXPECT_EQ(e.back(), "ZUL NOTCE: ***** Halted *****");
  EXPECT_EQ(sys.fclog().back(), '\n');
}

TEST(EventLog, StationEntriesAndRepeats) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  struct Step {
    std::string request, reply;
  } steps[] = {
      {"5.3.0 3 8 Link+up+on+port#1 -1", "ok"},
      {"5.3.0 1 2 \"two words\" 5", "ok"},
      {"5.3.0 7 3 odd+tags 0", "ok"},
      {"5.3.0 2 4 same -1", "ok"},
      {"5.3.0 2 4 same -1", "ok"},
      {"5.3.0 2 4 same -1", "ok"},
      {"5.3.0 2 4 next -1", "ok"},
      {"5.3.0 2 4 again -1", "ok"},
      {"5.3.0 2 4 again -1", "ok"},
  };
  for (const auto& s : steps) EXPECT_EQ(sys.set(s.request), s.reply) << s.request;
  // A read ends the run: its repeat line is written now, and the same entry again is new.
  EXPECT_EQ(sys.get("5.2.1.3.0.1").size(), 1u);
  EXPECT_EQ(sys.set("5.3.0 2 4 again -1"), "ok");
  std::vector<std::string> want = {
      "HMS NOTCE: Link up on port.1",
      "ZUL ERROR: two words - error(5)",
      "*** *****: odd tags - error(0)",
      "DRV WARNG: same",
      "*** *****: Last message repeated 3 times.",
      "DRV WARNG: next",
      "DRV WARNG: again",
      "*** *****: Last message repeated 2 times.",
      "DRV WARNG: again",
  };
  EXPECT_EQ(after_open(sys.fclog()), want);
  // Malformed station entries.
  EXPECT_EQ(sys.set("5.3.0"), "Error: fclog_write_msg() message is malformed");
  EXPECT_EQ(sys.set("5.3.0 1 2 3"), "Error: fclog_write_msg() message is malformed");
  // A long text is cut to the entry's 255 characters.
  EXPECT_EQ(sys.set("5.3.0 3 8 " + std::string(400, 'y') + " 1"), "ok");
  std::string log = sys.fclog();
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_EQ(last.size(), 255u);
  EXPECT_EQ(last.substr(last.size() - 12), " - error(1)\n");
}

TEST(EventLog, SizeAndWindowRead) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(sys.set("5.3.0 3 16 entry+" + std::to_string(i) + "+" + std::string(80, 'z') + " -1"),
              "ok");
  std::string log = sys.fclog();
  ASSERT_GT(log.size(), 4096u);
  EXPECT_EQ(sys.get("5.1.0"), std::to_string(log.size()));
  EXPECT_EQ(sys.get("5.2.1.3.0.20"), log.substr(0, 20));
  EXPECT_EQ(sys.get("5.2.1.3.0x10.5"), log.substr(16, 5));
  // A count beyond the request buffer reads what fits behind the index text.
  std::string head = "FCGET " + kTree + "5.2.1.3.";
  std::string big = sys.get("5.2.1.3.0.100000");
  EXPECT_EQ(big, log.substr(0, 4096 - head.size() - 1));
  EXPECT_EQ(sys.get("5.2.1.3.1000000.10"), "Error: zul_fread() Read failed");
  EXPECT_EQ(sys.get("5.2.1.3.,.10"), "Error: fclog_read() message is malformed");
}

TEST(EventLog, SeverityMask) {
  fc::Options o;
  o.fclog_flags = "0x0B";
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  for (const char* v :
       {"3 16 debug -1", "3 4 warning -1", "3 0 zero -1", "3 3 three -1", "3 1 alarm -1"})
    EXPECT_EQ(sys.set(std::string("5.3.0 ") + v), "ok");
  std::vector<std::string> want = {"ZUL NOTCE: ***** Started *****",
                                   "ZUL NOTCE: Initialization completed",
                                   "ZUL NOTCE: Registration completed",
                                   "HMS *****: zero",
                                   "HMS *****: three",
                                   "HMS ALARM: alarm"};
  EXPECT_EQ(entries(sys.fclog()), want);
}

TEST(EventLog, NoMaskNoFile) {
  fc::Options o;
  o.fclog_flags = "0";
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  EXPECT_EQ(sys.set("5.3.0 3 8 nobody+listens -1"), "ok");
  struct stat st;
  EXPECT_NE(stat(sys.fclog_path().c_str(), &st), 0);
  EXPECT_EQ(sys.get("5.1.0").rfind("Error: ", 0), 0u);
}

// The trace of the event log under its debug bit: open, entries, repeats, flush, close.
TEST(EventLog, DebugLines) {
  fc::Options o;
  o.agent = {"-d", "0x200000"};
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  for (const char* v : {"3 8 same -1", "3 8 same -1", "3 8 other -1"})
    EXPECT_EQ(sys.set(std::string("5.3.0 ") + v), "ok");
  EXPECT_FALSE(sys.get("5.1.0").empty());
  EXPECT_EQ(sys.halt(), 0);
  std::string out = sys.agent().out();
  const std::string fn =
      std::regex_replace(sys.fclog_path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::string stamp = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
  const std::string want[] = {
      "FCLOG: open\\(\\) fn=" + fn + " fd=0x[0-9a-f]+ flg=0x1f\n",
      "FCLOG: append\\(\\) " + stamp + " ZUL NOTCE: \\*{5} Started \\*{5}\n",
      "FCLOG: append\\(\\) " + stamp + " HMS NOTCE: same\n",
      "FCLOG: repeat\\(\\) cnt=2\n",
      "FCLOG: repeat\\(\\) " + stamp + " \\*{3} \\*{5}: Last message repeated 2 times\\.\n",
      "FCLOG: append\\(\\) " + stamp + " HMS NOTCE: other\n",
      "FCLOG: flush\\(\\) fn=" + fn + " fd=0x[0-9a-f]+\n",
      "FCLOG: append\\(\\) " + stamp + " ZUL NOTCE: \\*{5} Halted \\*{5}\n",
      "FCLOG: flush\\(\\) fn=" + fn + " fd=0x[0-9a-f]+\nFCLOG: close\\(\\) fn=" + fn +
          " fd=0x[0-9a-f]+\n",
  };
  std::string rest = out;
  for (const std::string& w : want) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(w))) << w << "\n" << out;
    rest = m.suffix();
  }
}

}  // namespace
