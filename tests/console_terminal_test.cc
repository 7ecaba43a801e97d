// hmkcon on a real pseudo-terminal: line editing with the cursor keys, history
// recall with the up arrow (kept in ~/.hmkcon_history across sessions), Tab
// completion of command names, and the pager's "--More--" prompt with "q"
// leaving a listing without echo. Commands from a pipe get none of this.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/console_fake_agent.h"
#include "tests/support/e2e.h"
#include "tests/support/terminal.h"

namespace {

using e2e::Terminal;

const std::string version = "hmkcon 3.3 Build 40";
const std::string up = "\x1b[A", left = "\x1b[D", backspace = "\x7f";

std::map<std::string, std::string> termEnv(const e2e::TempDir& home) {
  return {{"HOME", home.path()}, {"TERM", "xterm"}};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(ConsoleTerminal, EditingHistoryAndCompletion) {
  e2e::TempDir home;
  {
    Terminal t({e2e::bin("hmkcon")}, termEnv(home));
    ASSERT_TRUE(t.started());
    size_t at = t.waitFor("hmkcon > ");
    ASSERT_NE(at, std::string::npos) << t.output();
    // A typing error mended with the left arrow and backspace: "vexr" becomes "ver".
    t.typeKeys("vexr" + left + backspace + "\r");
    at = t.waitFor(version, at);
    ASSERT_NE(at, std::string::npos) << t.output();
    ASSERT_NE(at = t.waitFor("hmkcon > ", at), std::string::npos);
    // The up arrow brings "ver" back.
    t.typeKeys(up + "\r");
    ASSERT_NE(at = t.waitFor(version, at), std::string::npos) << t.output();
    ASSERT_NE(at = t.waitFor("hmkcon > ", at), std::string::npos);
    // Tab completes a command name (and a blank behind it).
    t.typeKeys("he\t\r");
    ASSERT_NE(at = t.waitFor("connect [host[:port]]  -connect to [target]", at), std::string::npos)
        << t.output();
    ASSERT_NE(at = t.waitFor("hmkcon > ", at), std::string::npos);
    // A failure typed at a terminal does not make the exit status.
    t.typeKeys("nosuch\r");
    ASSERT_NE(at = t.waitFor("Undefined input: nosuch.", at), std::string::npos);
    t.typeKeys("exit\r");
    EXPECT_EQ(t.wait(), 0) << t.output();
  }
  std::string kept = e2e::read_file(home.file(".hmkcon_history"));
  for (const char* line : {"ver", "help", "nosuch", "exit"})
    EXPECT_NE(kept.find(std::string("\n") + line + "\n"), std::string::npos) << line << kept;

  // The next session recalls the history of the last: exit, nosuch, help, then ver.
  Terminal t({e2e::bin("hmkcon")}, termEnv(home));
  size_t at = t.waitFor("hmkcon > ");
  ASSERT_NE(at, std::string::npos) << t.output();
  t.typeKeys(up + up + up + up + "\r");
  ASSERT_NE(at = t.waitFor(version, at), std::string::npos) << t.output();
  ASSERT_NE(t.waitFor("hmkcon > ", at), std::string::npos);
  t.typeKeys("exit\r");
  EXPECT_EQ(t.wait(), 0) << t.output();
}

TEST(ConsoleTerminal, PagerPromptAndQuit) {
  const std::string n = "1000000000000001";
  fake::Agent agent(fake::objects({
      {"3.1.0", "1"},
      {"3.2.1.2.0", "ifc0"},
      {"3.4.1.2.ifc0.0", "2000000000000001"},
      {"4.2.1.2.0", n},
      {"4.3.1.3." + n, "50"},
  }));
  e2e::TempDir home;
  Terminal t({e2e::bin("hmkcon"), "localhost:" + std::to_string(agent.port())}, termEnv(home));
  size_t at = t.waitFor("hmkcon > ");
  ASSERT_NE(at, std::string::npos) << t.output();
  t.typeKeys("lines 5\r");
  ASSERT_NE(at = t.waitFor("hmkcon > ", at + 1), std::string::npos);
  t.typeKeys("remotes 0\r");
  // The header counts two lines; the page's last line stands whole above the prompt.
  size_t first = t.waitFor("--More--", at);
  ASSERT_NE(first, std::string::npos) << t.output();
  EXPECT_NE(t.output().rfind("rem002=", first), std::string::npos);
  EXPECT_EQ(t.output().find("rem003="), std::string::npos);
  t.typeKeys(" ");  // any other key: the next page
  size_t second = t.waitFor("--More--", first + 1);
  ASSERT_NE(second, std::string::npos) << t.output();
  EXPECT_NE(t.output().find("rem007=", first), std::string::npos);
  t.typeKeys("q");
  size_t prompt = t.waitFor("hmkcon > ", second);
  ASSERT_NE(prompt, std::string::npos) << t.output();
  // The prompt is wiped, the "q" is not echoed, and the listing asks for nothing more.
  std::string between = t.output().substr(second + 8, prompt - second - 8);
  EXPECT_EQ(between.rfind("\r        \r", 0), 0u) << between;
  EXPECT_EQ(between.find('q'), std::string::npos) << between;
  EXPECT_EQ(t.output().find("rem008="), std::string::npos) << t.output();
  auto reqs = agent.requests();
  EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(),
                          [](const std::string& r) { return r.find("3.4.7.1.2.") != r.npos; }),
            8);
  t.typeKeys("ver\r");
  ASSERT_NE(t.waitFor(version, prompt), std::string::npos) << t.output();
  t.typeKeys("exit\r");
  EXPECT_EQ(t.wait(), 0) << t.output();
}

// What the agent sends is shown with its control characters escaped on a terminal (an agent
// must not retitle the terminal or reverse a line); into a pipe the bytes go unchanged.
TEST(ConsoleTerminal, AgentControlCharactersAreEscaped) {
  const std::string title = "Acme\x1b]0;owned\x07", rtl = "\xe2\x80\xae" "exe.txt",
                    name = "ifc\x1b[2J0";
  fake::Agent agent(fake::objects({
      {"3.1.0", "1"},
      {"3.2.1.2.0", name},
      {"3.4.1.2." + name + ".0", "2000000000000001"},
      {"4.2.1.2.0", "1000000000000001"},
      {"2.3.0", title},
      {"2.8.0", rtl},
  }));
  const std::string target = "localhost:" + std::to_string(agent.port());
  e2e::TempDir home;
  Terminal t({e2e::bin("hmkcon"), target, "-q", "-e", "adaps"}, termEnv(home));
  EXPECT_EQ(t.wait(), 0) << t.output();
  const std::string& out = t.output();
  EXPECT_NE(out.find("  vendor: Acme\\x1B]0;owned\\x07\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    desc: \\u202Eexe.txt\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0 - ifc\\x1B[2J0  2000000000000001  1000000000000001"), std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos) << out;
  auto r = e2e::run({e2e::bin("hmkcon"), target, "-q", "-e", "adaps"});
  EXPECT_NE(r.out.find("  vendor: " + title + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    desc: " + rtl + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 - " + name + "  "), std::string::npos) << r.out;
}

// From a pipe the same console neither edits nor keeps a history.
TEST(ConsoleTerminal, NoneOfItFromAPipe) {
  e2e::TempDir home;
  e2e::ProcessOptions o;
  o.env = termEnv(home);
  o.stdin_text = "ver\n" + up + "\n";
  auto r = e2e::run({e2e::bin("hmkcon")}, o);
  EXPECT_EQ(r.out, "\nhmkcon > " + version + "\n\nhmkcon > Undefined input: " + up +
                       ". Try \"help\".\n\nhmkcon > ");
  EXPECT_EQ(count(r.out, version), 1u);
  EXPECT_TRUE(e2e::read_file(home.file(".hmkcon_history")).empty());
}

}  // namespace
