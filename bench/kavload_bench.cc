// Request client and load client for kavond and the baseline server.
//   kavload_bench req PORT TEXT          one request; prints the reply bytes raw
//   kavload_bench load PORT TEXT COUNT   COUNT sequential round trips; prints "N per s"
//   kavload_bench idle PORT SECONDS      connects and stays silent for SECONDS
// Each request is one connection: connect, one write, half-close, read to the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One exchange; returns the reply, or false when the connection failed.
static bool exchange(int port, const std::string& text, std::string* reply) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return false;
  }
  char buf[65536];
  reply->clear();
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    reply->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s req PORT TEXT | load PORT TEXT COUNT | idle PORT SECONDS\n",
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
  if (mode == "idle" && argc >= 4) {
    int fd = connect_to(port);
    if (fd < 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(atoi(argv[3])));
    close(fd);
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
