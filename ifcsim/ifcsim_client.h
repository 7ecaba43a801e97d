// A raw client of the driver socket and of ifcsim's control socket, for tests: speaks the
// frames directly, without the message library, so ifcsim's answers can be checked byte
// for byte. Header-only; blocking calls with a receive time-out so a test never hangs.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fcmsg/wire.h"

namespace ifcsim_client {

inline int connect_unix(const std::string& path, int timeout_ms = 5000) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) return -1;
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(s);
    return -1;
  }
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return s;
}

inline bool write_all(int s, const void* p, size_t n) {
  const char* b = static_cast<const char*>(p);
  while (n) {
    ssize_t w = ::send(s, b, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    b += w, n -= size_t(w);
  }
  return true;
}

inline bool read_all(int s, void* p, size_t n) {
  char* b = static_cast<char*>(p);
  while (n) {
    ssize_t r = ::recv(s, b, n, 0);
    if (r <= 0) return false;
    b += r, n -= size_t(r);
  }
  return true;
}

// One control command on its own connection; the reply line without its line end.
inline std::string ctl(const std::string& socket, const std::string& line) {
  int s = connect_unix(socket + ".ctl");
  if (s < 0) return "error: cannot connect";
  std::string l = line + "\n", r;
  write_all(s, l.data(), l.size());
  char c;
  while (::recv(s, &c, 1, 0) == 1 && c != '\n') r += c;
  ::close(s);
  return r;
}

struct answer {
  bool ok = false;  // a complete answer frame arrived
  int32_t result = 0;
  std::vector<uint8_t> arg;
};

// One connection to the driver socket.
class conn {
 public:
  explicit conn(const std::string& path, int timeout_ms = 5000)
      : fd_(connect_unix(path, timeout_ms)) {}
  ~conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  conn(const conn&) = delete;
  conn& operator=(const conn&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send_frame(uint32_t code, const void* arg, size_t len) {
    std::string f = wire_frame(code, arg, len);
    return write_all(fd_, f.data(), f.size());
  }
  answer read_answer() {
    answer a;
    uint8_t h[WIRE_HEAD_SIZE];
    if (!read_all(fd_, h, sizeof(h))) return a;
    wire_head head = wire_get_head(h);
    a.result = int32_t(head.word);
    a.arg.resize(head.length);
    if (head.length && !read_all(fd_, a.arg.data(), head.length)) return a;
    a.ok = true;
    return a;
  }
  answer call(uint32_t code, const void* arg, size_t len) {
    if (!send_frame(code, arg, len)) return {};
    return read_answer();
  }
  answer reg(uint32_t handle, const char* name) {
    i_msg_handler_t r{};
    r.owner_handle = handle;
    std::strncpy(r.owner_name, name, sizeof(r.owner_name) - 1);
    return call(IMSG_IOC_REGISTER, &r, sizeof(r));
  }
  answer dereg(uint32_t code, uint32_t handle) { return call(code, &handle, 4); }
  answer send_by_name(const std::string& dst, uint32_t src, uint32_t num,
                      const std::vector<uint8_t>& data) {
    user_msg_t h{};
    h.signature = IMSG_SIGNATURE;
    std::strncpy(h.dst_handler_name, dst.c_str(), sizeof(h.dst_handler_name) - 1);
    h.src_handle = src;
    h.msg_num = num;
    h.data = data.empty() ? 0 : uint32_t(IMSG_HDR_SIZE);
    h.data_length = h.resp_length = uint32_t(data.size());
    std::vector<uint8_t> arg(IMSG_HDR_SIZE + data.size());
    std::memcpy(arg.data(), &h, IMSG_HDR_SIZE);
    if (!data.empty()) std::memcpy(arg.data() + IMSG_HDR_SIZE, data.data(), data.size());
    return call(IMSG_IOC_SEND_BY_NAME, arg.data(), arg.size());
  }

  // A post: the descriptor as the driver left it and the message behind it.
  struct post_result {
    bool ok = false;
    user_rcv_buf_t urb{};
    user_msg_t hdr{};
    std::vector<uint8_t> data;
  };
  post_result post(uint32_t owner, uint32_t buffer_length = 4096) {
    post_result p;
    user_rcv_buf_t u{};
    u.owner_handle = owner;
    u.buffer_length = buffer_length;
    answer a = call(IMSG_IOC_POST, &u, sizeof(u));
    if (!a.ok || a.arg.size() < sizeof(u)) return p;
    std::memcpy(&p.urb, a.arg.data(), sizeof(u));
    if (a.arg.size() >= sizeof(u) + IMSG_HDR_SIZE) {
      std::memcpy(&p.hdr, a.arg.data() + sizeof(u), IMSG_HDR_SIZE);
      p.data.assign(a.arg.begin() + sizeof(u) + IMSG_HDR_SIZE, a.arg.end());
    }
    p.ok = true;
    return p;
  }

 private:
  int fd_;
};

}  // namespace ifcsim_client
