// The connections of the request server's loop: the table by descriptor, the deadlines,
// and the output of each reply, queued when the socket does not take it at once and
// handed over as it drains (see conn.h).
#include "agent/server/conn.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "agent/server/config.h"
#include "agent/server/log.h"
#include "agent/server/process.h"
#include "agent/server/reqbuf.h"

// Pieces a source may add in one turn of the loop while the socket takes them at once.
static constexpr int CONN_PIECES_PER_TURN = 16;
static constexpr int TEARDOWN_CHUNK = 4096;
static constexpr int TEARDOWN_CHUNKS = 256;  // what teardown discards at most

namespace {
// What conn_send on this thread reaches besides a plain send.
thread_local conn_table* serving = nullptr;      // the table of the loop on this thread
thread_local kavond_conn* handling = nullptr;    // a connection handed to this thread
struct capture_target {
  int sock = -1;
  std::string* text = nullptr;
};
thread_local capture_target capturing;
}  // namespace

int64_t conn_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void conn_teardown(int fd, bool half_closed) {
  if (!half_closed) shutdown(fd, SHUT_WR);
  char chunk[TEARDOWN_CHUNK];
  // Never waiting, and bounded, so that a peer that never stops sending cannot hold
  // the agent here.
  for (int i = 0; i < TEARDOWN_CHUNKS && recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT) > 0; i++)
    if (debug) printf("SHUTDOWN - received data!\n");
  close(fd);
}

conn_table::~conn_table() {
  if (serving == this) serving = nullptr;
  end_all();
}

kavond_conn* conn_table::find(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= by_fd_.size()) return nullptr;
  return by_fd_[fd].get();
}

kavond_conn* conn_table::add(int fd, const std::string& peer) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[KAVOND_REQBUF]);
  if (!buf) return nullptr;
  if (static_cast<size_t>(fd) >= by_fd_.size()) by_fd_.resize(fd + 1);
  auto c = std::make_unique<kavond_conn>();
  c->fd = fd;
  c->buf = std::move(buf);
  c->peer = peer;
  c->waiting = waiting_.insert(waiting_.end(), c.get());
  peers_[peer]++;
  by_fd_[fd] = std::move(c);
  count_++;
  return by_fd_[fd].get();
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

std::unique_ptr<kavond_conn> conn_table::forget(kavond_conn* c) {
  clear_deadline(c);
  received(c);
  if (auto it = peers_.find(c->peer); it != peers_.end() && --it->second == 0) peers_.erase(it);
  std::unique_ptr<kavond_conn> owned = std::move(by_fd_[c->fd]);
  count_--;
  return owned;
}

void conn_table::end(kavond_conn* c) {
  std::unique_ptr<kavond_conn> owned = forget(c);
  c->src.reset();       // closes the file it streams
  conn_teardown(c->fd, c->half_closed);  // closing the socket also takes it out of the epoll set
}

void conn_table::end_all() {
  for (std::unique_ptr<kavond_conn>& c : by_fd_)
    if (c) end(c.get());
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

static bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Bytes went out: the peer is given another window to take the next ones. (A connection
// on the object worker has no deadline until it comes back.)
static void conn_progress(conn_table* table, kavond_conn* c) {
  if (c->phase != conn_phase::sending || table == nullptr) return;
  if (conn_send_window_ms() == 0) {
    table->clear_deadline(c);
    return;
  }
  table->set_deadline(c, conn_now() + conn_send_window_ms());
}

// Queues count bytes on c behind what it holds, trying the socket at once when it holds
// nothing; table is the loop's (null off the loop).
static ssize_t conn_queue(conn_table* table, kavond_conn* c, const void* bytes, size_t count) {
  if (c->failed) {
    errno = c->error;
    return -1;
  }
  size_t sent = 0;
  if (c->pending() == 0 && count > 0) {
    ssize_t n = send(c->fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && !would_block(errno)) {
      c->failed = true;  // the handler reports it with its own text
      c->error = errno;
      return -1;
    }
    if (n > 0) {
      sent = static_cast<size_t>(n);
      conn_progress(table, c);
    }
  }
  if (sent < count) {
    if (c->out_off == c->out.size()) {
      c->out.clear();
      c->out_off = 0;
    }
    c->out.append(static_cast<const char*>(bytes) + sent, count - sent);
  }
  return static_cast<ssize_t>(count);
}

// The connection of sock that this thread may send on, or null.
static kavond_conn* conn_of_thread(int sock) {
  if (handling != nullptr && handling->fd == sock) return handling;
  return serving != nullptr ? serving->find(sock) : nullptr;
}

ssize_t conn_send(int sock, const void* bytes, size_t count) {
  if (capturing.text != nullptr && sock == capturing.sock) {
    capturing.text->append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
  }
  if (kavond_conn* c = conn_of_thread(sock); c != nullptr)
    return conn_queue(c == handling ? nullptr : serving, c, bytes, count);
  return send(sock, bytes, count, MSG_NOSIGNAL);
}

void conn_stream(int sock, std::unique_ptr<conn_source> src) {
  if (kavond_conn* c = conn_of_thread(sock); c != nullptr) {
    c->src = std::move(src);  // the loop asks it for its pieces once the handler returns
    return;
  }
  while (src && src->next(sock)) {
  }
}

void conn_table::serve_on_this_thread() {
  serving = this;
}

conn_handling::conn_handling(kavond_conn* c) {
  handling = c;
}
conn_handling::~conn_handling() {
  handling = nullptr;
}

conn_capture::conn_capture(int sock, std::string& text) {
  capturing = {sock, &text};
}
conn_capture::~conn_capture() {
  capturing = {};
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
      conn_progress(this, c);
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
