// The connections of the request server's loop: the table by descriptor, the deadlines,
// and the output of each reply, queued when the socket does not take it at once and
// handed over as it drains (see conn.h).
#include "agent/server/conn.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/server/config.h"
#include "agent/server/process.h"
#include "agent/server/util.h"

conn_table kavond_conns;

// Pieces a source may add in one turn of the loop while the socket takes them at once.
static constexpr int CONN_PIECES_PER_TURN = 16;

int64_t conn_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

kavond_conn* conn_table::find(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= by_fd_.size()) return nullptr;
  return by_fd_[fd];
}

kavond_conn* conn_table::add(int fd, char* buf, const std::string& peer) {
  if (static_cast<size_t>(fd) >= by_fd_.size()) by_fd_.resize(fd + 1, nullptr);
  kavond_conn* c = new kavond_conn;
  c->fd = fd;
  c->buf = buf;
  c->peer = peer;
  c->waiting = waiting_.insert(waiting_.end(), c);
  peers_[peer]++;
  by_fd_[fd] = c;
  count_++;
  return c;
}

size_t conn_table::of_peer(const std::string& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? 0 : it->second;
}

void conn_table::received(kavond_conn* c) {
  if (c->waiting == waiting_.end()) return;
  waiting_.erase(c->waiting);
  c->waiting = waiting_.end();
}

void conn_table::end(kavond_conn* c) {
  clear_deadline(c);
  received(c);
  if (auto it = peers_.find(c->peer); it != peers_.end() && --it->second == 0) peers_.erase(it);
  by_fd_[c->fd] = nullptr;
  count_--;
  c->src.reset();          // closes the file it streams
  kavond_teardown(c->fd);  // closing the socket also takes it out of the epoll set
  free(c->buf);
  delete c;
}

void conn_table::end_all() {
  for (kavond_conn* c : by_fd_)
    if (c != nullptr) end(c);
}

void conn_table::watch(kavond_conn* c, uint32_t events) {
  if (events == c->polled) return;
  struct epoll_event ev = {};
  ev.events = events;
  ev.data.fd = c->fd;
  // Out of the set rather than registered for nothing: a socket that failed would
  // report its error or hang-up to an empty registration again and again.
  int op = events == 0 ? EPOLL_CTL_DEL : c->polled == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epfd_, op, c->fd, &ev) != 0 && events != 0) plogerror("epoll_ctl");
  c->polled = events;
}

void conn_table::set_deadline(kavond_conn* c, int64_t at) {
  clear_deadline(c);
  c->deadline = at;
  c->timer = timers_.emplace(at, c);
  c->timed = true;
}

void conn_table::clear_deadline(kavond_conn* c) {
  if (!c->timed) return;
  timers_.erase(c->timer);
  c->timed = false;
  c->deadline = 0;
}

int64_t conn_table::first_deadline() const {
  return timers_.empty() ? -1 : timers_.begin()->first;
}

kavond_conn* conn_table::expired(int64_t now) const {
  if (timers_.empty() || timers_.begin()->first > now) return nullptr;
  return timers_.begin()->second;
}

int64_t conn_send_window_ms() {
  return 1000LL * (sock_rxto != 0 ? sock_rxto : sock_txto);
}

// Bytes went out: the peer is given another window to take the next ones.
void conn_table::progress(kavond_conn* c) {
  if (c->phase != conn_phase::sending) return;
  if (conn_send_window_ms() == 0) {
    clear_deadline(c);
    return;
  }
  set_deadline(c, conn_now() + conn_send_window_ms());
}

static bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool conn_table::route(int sock, const void* bytes, size_t count, ssize_t* result) {
  kavond_conn* c = find(sock);
  if (c == nullptr) return false;
  if (c->failed) {
    errno = c->error;
    *result = -1;
    return true;
  }
  size_t sent = 0;
  if (c->pending() == 0 && count > 0) {
    ssize_t n = send(sock, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && !would_block(errno)) {
      c->failed = true;  // the handler reports it with its own text
      c->error = errno;
      *result = -1;
      return true;
    }
    if (n > 0) {
      sent = static_cast<size_t>(n);
      progress(c);
    }
  }
  if (sent < count) {
    if (c->out_off == c->out.size()) {
      c->out.clear();
      c->out_off = 0;
    }
    c->out.append(static_cast<const char*>(bytes) + sent, count - sent);
  }
  *result = static_cast<ssize_t>(count);
  return true;
}

conn_output conn_table::pump(kavond_conn* c) {
  for (int pieces = 0;;) {
    while (c->pending() > 0) {
      ssize_t n =
          send(c->fd, c->out.data() + c->out_off, c->pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (would_block(errno)) return conn_output::waiting;
        report(c, errno);
        return conn_output::failed;
      }
      c->out_off += static_cast<size_t>(n);
      progress(c);
    }
    c->out.clear();
    c->out_off = 0;
    if (c->failed) return conn_output::failed;
    if (!c->src) return conn_output::done;
    // The socket took everything so far; the next piece waits for the next turn when
    // this one has had its share.
    if (pieces == CONN_PIECES_PER_TURN) return conn_output::yielded;
    if (!c->src->next(c->fd)) {
      c->src.reset();
      return c->failed ? conn_output::failed : conn_output::done;
    }
    pieces++;
  }
}

void conn_table::report(kavond_conn* c, int err) {
  c->failed = true;
  c->error = err;
  errno = err;
  if (c->src) {
    c->src->failed(c->pending());
    return;
  }
  if (c->row == nullptr || reports_ == nullptr) return;
  for (const req_report* r = reports_; r->verb != nullptr; r++) {
    if (strcmp(r->verb, c->row->verb) != 0) continue;
    char text[320];
    if (r->named)
      snprintf(text, sizeof text, "%s: %s", pname, r->text);
    else
      snprintf(text, sizeof text, "%s", r->text);
    errno = err;
    plogerror(text);
    return;
  }
}
