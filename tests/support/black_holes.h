// Targets that accept and never answer, for the tests and benchmarks of many scans at once:
// listening sockets on 127.0.0.1 that are never accepted from, so the kernel completes each
// connection, takes the request, and no reply ever comes. Header only (the benchmarks use it
// without the test support library).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/listen.h"

namespace e2e {

class BlackHoles {
 public:
  explicit BlackHoles(int n) {
    for (int i = 0; i < n; ++i) {
      int port = 0;
      int fd = listen_loopback(kBacklog, &port);
      if (fd < 0) continue;
      fds_.push_back(fd);
      ports_.push_back(port);
    }
  }
  ~BlackHoles() {
    for (int fd : fds_) close(fd);
  }
  BlackHoles(const BlackHoles&) = delete;
  BlackHoles& operator=(const BlackHoles&) = delete;
  const std::vector<int>& ports() const { return ports_; }
  size_t size() const { return ports_.size(); }
  std::string target(size_t i) const { return "127.0.0.1:" + std::to_string(ports_[i]); }

 private:
  static constexpr int kBacklog = 8;  // connections each takes before new ones wait in SYN
  std::vector<int> fds_, ports_;
};

// The threads of this process now (-1 when /proc cannot be read).
inline int threads_of_this_process() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace e2e
