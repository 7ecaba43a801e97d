// Request client and load client for kavond and the baseline server.
//   kavload_bench req PORT TEXT          one request; prints the reply bytes raw
//   kavload_bench load PORT TEXT COUNT   COUNT sequential round trips; prints "N per s"
//   kavload_bench idle PORT SECONDS      connects and stays silent for SECONDS
//   kavload_bench list PORT FILE         each line of FILE one request, in order; prints
//                                        the requests and the seconds they took
//   kavload_bench lat PORT TEXT COUNT    COUNT sequential requests, each from a fresh
//                                        client; prints the median and the 99th
//                                        percentile of their round trips in microseconds
//   kavload_bench hold PORT SILENT SLOW PATH SECONDS
//                                        holds SILENT connections that send nothing and
//                                        SLOW clients that GET PATH and read it slowly
//                                        (1 KB every 50 ms on a 4 KB window, again when
//                                        done); prints "ready" once all are in place
//   kavload_bench flood PORT FROM COUNT SECONDS
//                                        holds COUNT connections from the local address
//                                        FROM that send nothing, each one the agent
//                                        closes made again at once; prints "ready" once
//                                        COUNT have been made
// Each request is one connection: connect, one write, read to the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/kavreq.h"

static bool exchange(int port, const std::string& text, std::string* reply) {
  return kavreq_exchange(port, text, reply);
}

using Clock = std::chrono::steady_clock;

static int latency(int port, const std::string& text, long count) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  std::string reply;
  for (long i = 0; i < count; i++) {
    auto t0 = Clock::now();
    if (!exchange(port, text, &reply) || reply.empty()) {
      fprintf(stderr, "request %ld failed\n", i);
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  };
  printf("%.0f %.0f\n", at(0.5), at(0.99));
  return 0;
}

constexpr int kSlowWindow = 4096;   // receive buffer of a slow reader
constexpr size_t kSlowRead = 1024;  // bytes it reads a time
constexpr int kSlowPauseMs = 50;    // between its reads

// A slow reader: GET path on a small window, its status line read; -1 when it could not start.
static int slow_start(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int window = kSlowWindow;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string req = "GET " + path;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 ||
      send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return -1;
  }
  // In place once its reply has begun.
  char head[17];
  if (recv(fd, head, sizeof head, MSG_WAITALL) != 17) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

static int hold(int port, int silent, int slow, const std::string& path, int seconds) {
  std::vector<int> quiet, readers;
  for (int i = 0; i < silent; i++) {
    int fd = kavreq_connect(port);
    if (fd < 0) {
      perror("connect");
      return 1;
    }
    quiet.push_back(fd);
  }
  for (int i = 0; i < slow; i++) {
    int fd = slow_start(port, path);
    if (fd < 0) {
      perror("slow reader");
      return 1;
    }
    readers.push_back(fd);
  }
  printf("ready\n");
  fflush(stdout);
  auto end = Clock::now() + std::chrono::seconds(seconds);
  char buf[kSlowRead];
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowPauseMs));
    for (int& fd : readers) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(fd);  // done (or let go): the next one starts
        fd = slow_start(port, path);
        if (fd < 0) return 1;
      }
    }
  }
  for (int fd : quiet) close(fd);
  for (int fd : readers) close(fd);
  return 0;
}

// A silent connection from the local address from, or -1.
static int flood_connect(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

static int flood(int port, const char* from, int count, int seconds) {
  std::vector<pollfd> fds;
  for (int i = 0; i < count; i++) {
    int fd = flood_connect(port, from);
    if (fd < 0) {
      perror("flood connect");
      return 1;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  printf("ready\n");
  fflush(stdout);
  auto end = Clock::now() + std::chrono::seconds(seconds);
  long again = 0;
  char buf[256];
  while (Clock::now() < end) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.revents == 0) continue;
      // Closed by the agent (or failed): made again at once, as an attacker would.
      if (recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
      close(p.fd);
      p.fd = flood_connect(port, from);
      if (p.fd < 0) return 1;
      again++;
    }
  }
  for (pollfd& p : fds) close(p.fd);
  fprintf(stderr, "flood: %ld connections made again\n", again);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s req PORT TEXT | load PORT TEXT COUNT | idle PORT SECONDS | "
            "list PORT FILE | lat PORT TEXT COUNT | hold PORT SILENT SLOW PATH SECONDS | "
            "flood PORT FROM COUNT SECONDS\n",
            argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  int port = atoi(argv[2]);
  if (mode == "req" && argc >= 4) {
    std::string reply;
    if (!exchange(port, argv[3], &reply)) {
      perror("connect");
      return 1;
    }
    fwrite(reply.data(), 1, reply.size(), stdout);
    return 0;
  }
  if (mode == "load" && argc >= 5) {
    long count = atol(argv[4]);
    std::string reply;
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
      if (!exchange(port, argv[3], &reply) || reply.empty()) {
        fprintf(stderr, "request %ld failed\n", i);
        return 1;
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%.0f\n", count / s);
    return 0;
  }
  if (mode == "list" && argc >= 4) {
    std::vector<std::string> requests;
    std::ifstream in(argv[3]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) requests.push_back(line);
    std::string reply;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& text : requests) {
      if (!exchange(port, text, &reply) || reply.empty()) {
        fprintf(stderr, "request failed: %s\n", text.c_str());
        return 1;
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%zu %.6f\n", requests.size(), s);
    return 0;
  }
  if (mode == "lat" && argc >= 5) return latency(port, argv[3], atol(argv[4]));
  if (mode == "hold" && argc >= 7)
    return hold(port, atoi(argv[3]), atoi(argv[4]), argv[5], atoi(argv[6]));
  if (mode == "flood" && argc >= 6) return flood(port, argv[3], atoi(argv[4]), atoi(argv[5]));
  if (mode == "idle" && argc >= 4) {
    int fd = kavreq_connect(port);
    if (fd < 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(atoi(argv[3])));
    close(fd);
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
