// One request on its own connection, as every client of the agent makes it:
// connect to 127.0.0.1:PORT, one send, read until the agent closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

inline int kavreq_connect(int port) {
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

// The reply (possibly empty); false when the connection or the send failed.
inline bool kavreq_exchange(int port, const std::string& text, std::string* reply) {
  int fd = kavreq_connect(port);
  if (fd < 0) return false;
  bool ok = send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  char buf[65536];
  reply->clear();
  for (ssize_t n; ok && (n = recv(fd, buf, sizeof(buf), 0)) > 0;)
    reply->append(buf, static_cast<size_t>(n));
  close(fd);
  return ok;
}
