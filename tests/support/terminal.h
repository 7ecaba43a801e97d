// A program on a real pseudo-terminal, for end-to-end tests of what a program does
// when it talks to a terminal rather than a pipe.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A program on the slave side of a new pseudo-terminal (80 by 24): its standard input,
// output and error. The test types on the master side and reads everything the program
// writes (line ends as the terminal writes them: "\r\n").
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits until the program reads keys one by one (the terminal out of its
  // line mode), so that what the test types next is the program's to see and
  // not the line discipline's to edit and echo.
  bool waitForKeys(int timeoutMs = 10000);
  // Types keys once the program reads keys.
  void typeKeys(std::string_view keys);
  void type(std::string_view keys);
  // The position of text in the output at or after from, reading as it comes;
  // npos when it has not come within the time.
  size_t waitFor(std::string_view text, size_t from = 0, int timeoutMs = 10000);
  // The exit status after the program ends (-1 on time-out); reads its output meanwhile.
  int wait(int timeoutMs = 10000);
  const std::string& output() const { return out_; }

 private:
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace e2e
