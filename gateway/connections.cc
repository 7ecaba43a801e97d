// The connections' streams (plain and TLS), each read of a request bounded by what is left
// of its time, and the threads and counts around them.
#include "gateway/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace kavgate {

namespace {

thread_local Clock::time_point t_arrived;
thread_local bool t_no_thread = false;  // served on the accepting thread: no room for one
thread_local const Connection* t_connection = nullptr;

constexpr const char* kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\nContent-Length: 44\r\n\r\n"
    "kavgate: too many connections from client.\n";

std::string address_text(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, buf, sizeof buf);
  } else if (a.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, buf, sizeof buf);
  }
  return buf;
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Waits until fd is ready for `events` or `limit` passes; false on the time-out.
bool wait_for(int fd, short events, Clock::time_point limit) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, int(std::min<long long>(left.count() + 1, 1 << 30)));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// One connection's stream. Until the answer starts, every read must end before the
// request's own limit; after it, each read or write has io_time.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, Clock::time_point request_limit,
                   std::chrono::milliseconds io_time)
      : fd_(fd), ssl_(ssl), request_limit_(request_limit), io_time_(io_time) {}

  bool is_readable() const override {
    if (ssl_ && ::SSL_pending(ssl_) > 0) return true;
    return wait_for(fd_, POLLIN, read_limit());
  }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, Clock::now() + io_time_);
  }
  ssize_t read(char* ptr, size_t size) override {
    for (;;) {
      if (!is_readable()) return -1;
      if (!ssl_) {
        ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return n;
      }
      int n = ::SSL_read(ssl_, ptr, int(std::min<size_t>(size, 1 << 30)));
      if (n > 0) return n;
      int e = ::SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    answering_ = true;
    for (;;) {
      if (!is_writable()) return -1;
      if (!ssl_) {
        ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return n;
      }
      int n = ::SSL_write(ssl_, ptr, int(std::min<size_t>(size, 1 << 30)));
      if (n > 0) return n;
      int e = ::SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ip = address_text(a);
      port = port_of(a);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      ip = address_text(a);
      port = port_of(a);
    }
  }
  socket_t socket() const override { return fd_; }

 private:
  Clock::time_point read_limit() const {
    Clock::time_point each = Clock::now() + io_time_;
    return answering_ ? each : std::min(each, request_limit_);
  }

  int fd_;
  SSL* ssl_;
  Clock::time_point request_limit_;
  std::chrono::milliseconds io_time_;
  bool answering_ = false;
};

// The TLS handshake, within the request's limit (the socket is non-blocking throughout).
bool accept_tls(SSL* ssl, int fd, Clock::time_point limit) {
  for (;;) {
    int r = ::SSL_accept(ssl);
    if (r == 1) return true;
    int e = ::SSL_get_error(ssl, r);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!events || !wait_for(fd, events, limit)) return false;
  }
}

// The busy answer, then what the client sent read and dropped until it closes (briefly):
// closed with its request unread, the connection would be reset and the answer lost.
void answer_busy(int fd) {
  constexpr auto kLinger = std::chrono::seconds(1);
  (void)!::send(fd, kBusyAnswer, std::char_traits<char>::length(kBusyAnswer),
                MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  Clock::time_point until = Clock::now() + kLinger;
  char buf[4096];
  while (wait_for(fd, POLLIN, until)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

}  // namespace

const Connection* current_connection() { return t_connection; }

bool ClientCounts::enter(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned& n = open_[address];
  if (n >= cap_) return false;
  n++;
  total_++;
  return true;
}

unsigned ClientCounts::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

void ClientCounts::leave(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(address);
  if (it == open_.end()) return;
  total_--;
  if (--it->second == 0) open_.erase(it);
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
  Clock::time_point arrived = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_++;
  }
  auto serve = [this, fn, arrived] {
    t_arrived = arrived;
    fn();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  };
  try {
    std::thread(serve).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the connection is answered busy here and closed.
    t_no_thread = true;
    serve();
    t_no_thread = false;
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

bool serve_connection(int fd, SSL_CTX* ctx, const ConnectionLimits& limits,
                      const RequestProcessor& process) {
  Connection conn{fd, t_arrived == Clock::time_point{} ? Clock::now() : t_arrived};
  Clock::time_point request_limit = conn.arrived + limits.request_time;
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  std::string client;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) client = address_text(peer);
  bool ok = false;
  if (t_no_thread || !limits.clients->enter(client)) {
    if (!ctx) answer_busy(fd);  // a TLS client gets no answer it could read
  } else {
    SSL* ssl = nullptr;
    bool ready = true;
    if (ctx) {
      ssl = ::SSL_new(ctx);
      ready = ssl && ::SSL_set_fd(ssl, fd) == 1 && accept_tls(ssl, fd, request_limit);
    }
    if (ready) {
      ConnectionStream stream(fd, ssl, request_limit, limits.io_time);
      bool closed = false;
      t_connection = &conn;
      ok = process(stream, closed, ssl);
      t_connection = nullptr;
      if (ssl) ::SSL_shutdown(ssl);
    }
    if (ssl) ::SSL_free(ssl);
    limits.clients->leave(client);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  t_arrived = {};
  return ok;
}

}  // namespace kavgate
