// Minimal accept-read-write-close server: the yardstick of the request rate.
//   baseline_bench PORT
// Reads once, answers REV with the revision text and anything else by echoing
// what followed its first four bytes, closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || listen(lfd, 8) != 0) {
    perror("bind/listen");
    return 1;
  }
  static const char rev[] = "3.3 Build 40";
  char buf[4096];
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    if (n > 0) {
      if (n >= 3 && memcmp(buf, "REV", 3) == 0)
        send(fd, rev, sizeof(rev) - 1, MSG_NOSIGNAL);
      else if (n > 4)
        send(fd, buf + 4, static_cast<size_t>(n - 4), MSG_NOSIGNAL);
    }
    close(fd);
  }
}
