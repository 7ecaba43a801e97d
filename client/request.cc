// One connection per request, non-blocking with poll against one deadline, so a
// silent agent costs the time-out and no more. Every step reports its result to the
// caller's trace, when there is one, right after it happens.
#include "client/request.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavclient {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void report(const RequestOptions& options, Step step, long result, int err = 0,
            std::string_view data = {}) {
  if (options.trace) options.trace(StepResult{step, result, result < 0 ? err : 0, data});
}

// Rounded up, so a wait never ends before its deadline.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

constexpr short kHangUp = POLLRDHUP | POLLHUP | POLLERR;

// Waits for events on fd until the deadline, or until hangup_fd's peer hangs up: 1 ready,
// 0 time-out (or hang-up), -1 error (errno).
int wait_for(int fd, short events, Clock::time_point deadline, int hangup_fd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {hangup_fd, POLLRDHUP, 0}};
    int rc = poll(p, hangup_fd >= 0 ? 2 : 1, remaining_ms(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0 && hangup_fd >= 0 && (p[1].revents & kHangUp)) return 0;
    return rc > 0 ? 1 : rc;
  }
}

// Connects fd to address before the deadline.
Error connect_step(int fd, const Address& address, Clock::time_point deadline,
                   const RequestOptions& options) {
  std::chrono::milliseconds timeout = options.timeout;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  if (rc == 0) return {};
  int err = errno;
  std::string step = "connect " + address.text();
  if (err != EINPROGRESS) return step_error(connect_error_kind(err), step, err);
  int w = wait_for(fd, POLLOUT, deadline, options.hangup_fd);
  if (w == 0) return step_timeout(step, timeout);
  if (w < 0) return step_error(ErrorKind::unreachable, step, errno);
  err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) return {};
  return step_error(connect_error_kind(err), step, err);
}

Error send_step(int fd, std::string_view text, Clock::time_point deadline,
                const RequestOptions& options) {
  std::chrono::milliseconds timeout = options.timeout;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = wait_for(fd, POLLOUT, deadline, options.hangup_fd);
      if (w == 0) return step_timeout("send", timeout);
      if (w < 0) return step_error(ErrorKind::send, "send", errno);
      continue;
    }
    return step_error(ErrorKind::send, "send", errno);
  }
  return {};
}

// A receive that failed, reported as such.
Error receive_failed(const RequestOptions& options, Error e) {
  report(options, Step::receive, -1, e.sys_errno);
  return e;
}

// Waits for the reply until the deadline: empty, or the error of the wait.
Error wait_reply(int fd, const RequestOptions& options, Clock::time_point deadline) {
  int w = wait_for(fd, POLLIN, deadline, options.hangup_fd);
  if (w == 0) return receive_failed(options, step_timeout("reply", options.timeout));
  if (w < 0) return receive_failed(options, step_error(ErrorKind::receive, "reply", errno));
  return {};
}

bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Reads until the agent closes, keeping at most the limit.
Error receive_all(int fd, const RequestOptions& options, Clock::time_point deadline, Reply* reply) {
  constexpr size_t kChunk = 16384;
  char buf[kChunk];
  // After a piece of the reply, read on before waiting: the agent's close mostly follows
  // its reply at once.
  bool wait = true;
  for (;;) {
    if (wait) {
      if (Error e = wait_reply(fd, options, deadline)) return e;
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      int err = errno;
      wait = err != EINTR;
      if (would_block(err)) continue;
      report(options, Step::receive, -1, err);
      // A reset after the reply arrived whole still leaves the reply.
      if (err == ECONNRESET && !reply->data.empty()) return {};
      return step_error(ErrorKind::receive, "reply", err);
    }
    report(options, Step::receive, n, 0, std::string_view(buf, static_cast<size_t>(n)));
    if (n == 0) return {};
    size_t room = options.limit - reply->data.size();
    size_t take = std::min(room, static_cast<size_t>(n));
    reply->data.append(buf, take);
    if (take < static_cast<size_t>(n) || reply->data.size() >= options.limit) {
      reply->cut = take < static_cast<size_t>(n);
      return {};
    }
    wait = false;
  }
}

// One receive of at most the limit straight into the reply: whatever it returns is
// the whole reply.
Error receive_once(int fd, const RequestOptions& options, Clock::time_point deadline,
                   Reply* reply) {
  for (;;) {
    if (Error e = wait_reply(fd, options, deadline)) return e;
    reply->data.resize(options.limit);
    ssize_t n = recv(fd, reply->data.data(), options.limit, 0);
    int err = errno;
    reply->data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n < 0 && would_block(err)) continue;
    if (n < 0) return receive_failed(options, step_error(ErrorKind::receive, "reply", err));
    report(options, Step::receive, n, 0, reply->data);
    return {};
  }
}

// Half-close, then read and discard what is already waiting, without waiting.
void drain(int fd, const RequestOptions& options, Reply* reply) {
  shutdown(fd, SHUT_WR);
  char chunk[kDrainChunk];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reply->cut = true;
    report(options, Step::drain, n, 0, std::string_view(chunk, static_cast<size_t>(n)));
  }
}

// One exchange with one address. False when no connection was made, so that the
// caller may try another address; reply->error then says why.
bool attempt(const Address& address, std::string_view text, const RequestOptions& options,
             Clock::time_point deadline, Reply* reply) {
  Socket sock(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int err = errno;
  report(options, Step::socket, sock.fd(), err);
  if (sock.fd() < 0) {
    reply->error = step_error(ErrorKind::unreachable, "socket", err);
    return false;
  }
  reply->error = connect_step(sock.fd(), address, deadline, options);
  report(options, Step::connect, reply->error ? -1 : 0, reply->error.sys_errno);
  if (reply->error) return false;
  reply->address = address.text();
  reply->error = send_step(sock.fd(), text, deadline, options);
  report(options, Step::send, reply->error ? -1 : static_cast<long>(text.size()),
         reply->error.sys_errno);
  if (!reply->error) {
    reply->error = options.one_receive ? receive_once(sock.fd(), options, deadline, reply)
                                       : receive_all(sock.fd(), options, deadline, reply);
  }
  if (options.drain) drain(sock.fd(), options, reply);
  return true;
}

}  // namespace

Error step_error(ErrorKind kind, const std::string& step, int err) {
  Error e;
  e.kind = kind;
  e.sys_errno = err;
  e.message = step + ": " + strerror(err);
  return e;
}

Error step_timeout(const std::string& step, std::chrono::milliseconds timeout) {
  Error e;
  e.kind = ErrorKind::timeout;
  e.sys_errno = ETIMEDOUT;
  e.message = step + ": time-out after " + std::to_string(timeout.count()) + " ms";
  return e;
}

ErrorKind connect_error_kind(int err) {
  return err == ECONNREFUSED ? ErrorKind::refused : ErrorKind::unreachable;
}

bool hung_up(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & kHangUp);
}

Reply request(const Endpoint& endpoint, std::string_view text, const RequestOptions& options) {
  Reply reply;
  const auto& addresses = endpoint.addresses();
  if (addresses.empty()) {
    reply.error.kind = ErrorKind::resolve;
    reply.error.message = "no address";
    return reply;
  }
  Clock::time_point deadline = Clock::now() + options.timeout;
  size_t first = endpoint.preferred() < addresses.size() ? endpoint.preferred() : 0;
  for (size_t k = 0; k < addresses.size(); ++k) {
    size_t i = (first + k) % addresses.size();
    if (attempt(addresses[i], text, options, deadline, &reply)) {
      endpoint.prefer(i);
      return reply;
    }
    // Another address may still answer; a spent time-out leaves none.
    if (reply.error.kind == ErrorKind::timeout) break;
  }
  return reply;
}

Reply request(const Target& target, std::string_view text, const RequestOptions& options) {
  Endpoint endpoint;
  Reply reply;
  if (!Endpoint::resolve(target, &endpoint, &reply.error)) return reply;
  return request(endpoint, text, options);
}

Reply request(const Address& address, std::string_view text, const RequestOptions& options) {
  Reply reply;
  attempt(address, text, options, Clock::now() + options.timeout, &reply);
  return reply;
}

}  // namespace kavclient
