// A program on a real pseudo-terminal.
#include "tests/support/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace e2e {

using Clock = std::chrono::steady_clock;

Terminal::Terminal(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env) {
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

Terminal::~Terminal() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool Terminal::waitForKeys(int timeoutMs) {
  auto t0 = Clock::now();
  for (;;) {
    termios mode{};
    if (tcgetattr(fd_, &mode) == 0 && !(mode.c_lflag & ICANON)) return true;
    if (Clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) return false;
    readSome(1);
  }
}

void Terminal::typeKeys(std::string_view keys) {
  if (!waitForKeys()) ADD_FAILURE() << "the terminal stays in line mode";
  type(keys);
}

void Terminal::type(std::string_view keys) {
  if (write(fd_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "write to the terminal";
}

size_t Terminal::waitFor(std::string_view text, size_t from, int timeoutMs) {
  auto t0 = Clock::now();
  for (;;) {
    size_t at = out_.find(text, from);
    if (at != std::string::npos) return at;
    auto left = timeoutMs -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    if (left <= 0 || !readSome(static_cast<int>(left))) return std::string::npos;
  }
}

int Terminal::wait(int timeoutMs) {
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

bool Terminal::readSome(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the program has closed its side
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace e2e
