// hmkcon on a real pseudo-terminal: line editing with the cursor keys, history
// recall with the up arrow (kept in ~/.hmkcon_history across sessions), Tab
// completion of command names, and the pager's "--More--" prompt with "q"
// leaving a listing without echo. Commands from a pipe get none of this.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/console_fake_agent.h"
#include "tests/support/e2e.h"

namespace {

using Clock = std::chrono::steady_clock;

// A program on the slave side of a new pseudo-terminal (80 by 24); the test
// types on the master side and reads everything the program writes.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    winsize ws{24, 80, 0, 0};
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (status_ < 0 && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits until the program reads keys one by one (the terminal out of its
  // line mode), so that what the test types next is the program's to see and
  // not the line discipline's to edit and echo.
  bool waitForKeys(int timeoutMs = 10000) {
    auto t0 = Clock::now();
    for (;;) {
      termios mode{};
      if (tcgetattr(fd_, &mode) == 0 && !(mode.c_lflag & ICANON)) return true;
      if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) return false;
      readSome(1);
    }
  }
  // Types keys once the program reads keys.
  void typeKeys(std::string_view keys) {
    if (!waitForKeys()) ADD_FAILURE() << "the terminal stays in line mode";
    type(keys);
  }
  void type(std::string_view keys) {
    if (write(fd_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "write to the terminal";
  }
  // The position of text in the output at or after from, reading as it comes;
  // npos when it has not come within the time.
  size_t waitFor(std::string_view text, size_t from = 0, int timeoutMs = 10000) {
    auto t0 = Clock::now();
    for (;;) {
      size_t at = out_.find(text, from);
      if (at != std::string::npos) return at;
      auto left = timeoutMs -
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      if (left <= 0 || !readSome(static_cast<int>(left))) return std::string::npos;
    }
  }
  // The exit status after the program ends (-1 on time-out); reads its output meanwhile.
  int wait(int timeoutMs = 10000) {
    auto t0 = Clock::now();
    while (status_ < 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) return -1;
      readSome(20);
    }
    while (readSome(0)) {
    }
    return status_;
  }
  const std::string& output() const { return out_; }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program has closed its side
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string out_;
};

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
