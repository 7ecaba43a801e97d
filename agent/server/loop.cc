// The request server's event loop (see loop.h).
#include "agent/server/loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/process.h"
#include "agent/server/reqbuf.h"
#include "agent/server/util.h"
#include "agent/server/worker.h"

static const req_entry no_rows[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
const req_entry* kavonds = no_rows;
uint32_t invmsgs = 0;

static constexpr int ACCEPT_PAUSE_MS = 100;  // after running out of descriptors or memory
static constexpr int LOOP_EVENTS = 64;       // events taken per wait
static constexpr int ACCEPT_REFUSALS = 64;   // connections over their peer's limit per turn

int strterm(char* text) {
  int i = 0;
  while (text[i] != '\0' && text[i] != '\r' && text[i] != '\n') i++;
  text[i] = '\0';
  return i;
}

static bool halting() {
  return kavond_halt_in_progress.load() != 0;
}

static bool accept_passing(int err) {
  switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

static bool accept_resource(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// What a peer's connections are counted by: its address (an IPv4 peer on the IPv6
// socket by its IPv4 address, so that both ways of reaching the agent count as one).
static std::string loop_peer_key(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    return std::string(reinterpret_cast<const char*>(&sin->sin_addr), 4);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr))
      return std::string(reinterpret_cast<const char*>(&s6->sin6_addr.s6_addr[12]), 4);
    return std::string(reinterpret_cast<const char*>(&s6->sin6_addr), 16);
  }
  return std::string();
}

kavond_loop::kavond_loop(const req_entry* table, const kavond_hooks& hooks)
    : table_(table), hooks_(hooks) {
  kavonds = table;
  conns_.set_reports(hooks.reports);
}

kavond_loop::~kavond_loop() {
  if (objects_on_worker_) kavond_objects().set_finisher(nullptr, nullptr);
  std::lock_guard<std::mutex> hold(lock_);
  conns_.end_all();
  end_listening();
  if (epfd_ >= 0) close(epfd_);
}

bool kavond_loop::open(int lfd) {
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) return false;
  conns_.init(epfd_);
  listen_fd_ = lfd;
  // Waits happen in epoll; accept itself must never block behind an aborted peer.
  fcntl(lfd, F_SETFL, fcntl(lfd, F_GETFL) | O_NONBLOCK);
  // Made after the signal thread, so the worker blocks the signals too.
  if (hooks_.object_verbs != nullptr && kavond_objects().start()) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = kavond_objects().wake_fd();
    objects_on_worker_ = epoll_ctl(epfd_, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0;
    if (objects_on_worker_) kavond_objects().set_finisher(&kavond_loop::finish_on_worker, this);
  }
  std::lock_guard<std::mutex> hold(lock_);
  watch_listen();
  return true;
}

bool kavond_loop::end_listening() {
  int fd = listen_fd_.exchange(-1);
  if (fd < 0) return false;
  conn_teardown(fd);
  return true;
}

// The listening socket is watched while connections may be taken: below the cap, or at
// it with a connection that still waits for its request (it makes room), and not pausing
// after a lack of descriptors. Otherwise the kernel's backlog holds them.
void kavond_loop::watch_listen() {
  int lfd = listen_fd_.load();
  if (lfd < 0) return;
  bool room = conns_.size() < KAVOND_MAXCONN || conns_.waiting() > 0;
  bool want = !ended_ && accept_paused_until_ == 0 && room;
  if (want == listen_polled_) return;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(epfd_, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, lfd, &ev);
  listen_polled_ = want;
}

void kavond_loop::end(kavond_conn* c) {
  conns_.end(c);
  watch_listen();  // below the cap again
}

// The single receive has been made, at the first bytes or at the end of the window
// (n bytes or -1 with err; ready_seen: the socket had shown something). Queues the
// request for its turn, or ends a connection that brought none.
void kavond_loop::received(kavond_conn* c, int n, int err, bool ready_seen) {
  if (ready_seen) debug_print(DBG_SOCK, "... got incoming message.\n");
  debug_print(DBG_SOCK, ".%d\n", ready_seen ? 0 : 1);
  if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && debug_on(DBG_SOCK) && !halting()) {
    errno = err;
    plogerror("Error on read");
  }
  conns_.clear_deadline(c);
  conns_.received(c);
  watch_listen();  // a full table may have nothing left to make room with
  conns_.watch(c, 0);
  if (n <= 0 || halting()) {
    end(c);
    if (debug_on(DBG_SOCK) && !halting()) printf("%s: recv() %d bytes\n", pname, n);
    return;
  }
  state_ = MAIN_RECEIVED;
  char* buf = c->buf.get();
  buf[n] = '\0';
  int len = strterm(buf);
  if (debug_on(DBG_SOCK)) {
    if (len == n) {
      printf("... got message (%d):'%s'\n", n, buf);
    } else {
      printf("**** got zero in message!! (%d/%d):'%s'\n", len, n, buf);
      hexdump(buf, n);
    }
  }
  if (debug_on(DBG_REQ_DUMP)) {
    printf("\n%s: read %d bytes\n", pname, n);
    hexdump(buf, n);
    printf("%s====================\n", buf);
  }
  c->phase = conn_phase::ready;
  c->arrival = conn_now();
  ready_.push_back(c);
}

// The single receive of a connection, at most 4095 bytes, never waiting.
void kavond_loop::receive(kavond_conn* c, bool ready_seen) {
  int n = static_cast<int>(recv(c->fd, c->buf.get(), KAVOND_REQMAX, MSG_DONTWAIT));
  received(c, n, n < 0 ? errno : 0, ready_seen);
}

// A new connection (non-blocking for its whole life: the loop never waits on one
// socket): its receive window opens. The first look is made at once, since a request
// usually comes with its connection; otherwise the loop waits for the first bytes
// until the window ends (with RecvTimeOut 0 the first look is the only one).
void kavond_loop::open_conn(int fd, const std::string& peer) {
  state_ = MAIN_ACCEPTED;
  kavond_conn* c = conns_.add(fd, peer);
  if (c == nullptr) {
    errno = ENOMEM;
    serrorf("%s: malloc(%d)", pname, KAVOND_REQBUF);
  }
  debug_print(DBG_SOCK, "Waiting for incoming message on socket...\n");
  int n = static_cast<int>(recv(fd, c->buf.get(), KAVOND_REQMAX, MSG_DONTWAIT));
  int err = n < 0 ? errno : 0;
  if (n >= 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
    received(c, n, err, true);
  } else if (sock_rxto == 0) {
    received(c, n, err, false);
  } else {
    conns_.set_deadline(c, conn_now() + 1000LL * sock_rxto);
    conns_.watch(c, EPOLLIN);
  }
}

// Takes one connection waiting in the backlog. One a turn: a client that connects
// again and again costs no accept that finds nothing, and a burst of them is taken
// turn after turn, between the events of the connections already open. Connections
// refused for their peer's limit take no turn: the ones behind them come in the same.
void kavond_loop::accept_one() {
  // Full of connections that have all sent their requests: nothing to make room with.
  if (conns_.size() >= KAVOND_MAXCONN && conns_.waiting() == 0) {
    watch_listen();
    return;
  }
  int lfd = listen_fd_.load();
  if (lfd < 0) return;
  struct sockaddr_storage ss;
  socklen_t sslen = sizeof ss;
  int fd = -1;
  int refused = 0;
  for (; refused < ACCEPT_REFUSALS; refused++) {
    sslen = sizeof ss;
    fd = accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &sslen, SOCK_NONBLOCK);
    if (fd < 0 || peer_maxconn == 0 || conns_.of_peer(loop_peer_key(ss)) < peer_maxconn) break;
    // One peer cannot take every slot: the connection goes at once, nothing read.
    uint32_t refused_so_far = ++peer_refused_;
    debug_print(DBG_SOCK, "%s: connection refused: its peer has %u open (PeerMaxConn), %u so far\n",
                pname, peer_maxconn, refused_so_far);
    // Reset rather than ended in order: nothing to say to it, and no state left behind.
    struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    fd = -1;
  }
  if (refused == ACCEPT_REFUSALS) return;  // the rest next turn
  if (fd >= 0) {
    std::string peer = loop_peer_key(ss);
    if (conns_.size() >= KAVOND_MAXCONN) {
      // A full table: the connection that has waited longest without a request makes room.
      uint32_t evicted_so_far = ++idle_evicted_;
      debug_print(DBG_SOCK, "%s: table full: closed the connection waiting longest, %u so far\n",
                  pname, evicted_so_far);
      end(conns_.longest_waiting());
    }
    open_conn(fd, peer);
    watch_listen();
    return;
  }
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || halting()) return;
  char line[256];
  snprintf(line, sizeof line, "%s: error: accept rc == %d.\n", pname, fd);
  debug_print(DBG_SOCK, "%s", line);
  log_timed(line);
  if (!accept_passing(err)) {
    ended_ = true;
  } else if (accept_resource(err)) {
    // Out of descriptors or buffers: let the connections in flight give some back.
    accept_paused_until_ = conn_now() + ACCEPT_PAUSE_MS;
  }
  watch_listen();
}

// A handled connection: its reply goes out as the socket takes it, then the teardown.
void kavond_loop::output(kavond_conn* c) {
  switch (conns_.pump(c)) {
    case conn_output::done:
    case conn_output::failed:
      state_ = MAIN_CLOSING;
      end(c);
      return;
    case conn_output::waiting:
      conns_.watch(c, EPOLLOUT);
      return;
    case conn_output::yielded:
      // Not waiting for the socket: its next piece is read and handed over next turn,
      // so a reply that fails is always reported with the piece that failed.
      conns_.watch(c, 0);
      c->yielded = true;
      yielded_.push_back(c->fd);
      return;
  }
}

// The replies that gave up their last turn go on.
void kavond_loop::resume() {
  std::vector<int> turn;
  turn.swap(yielded_);
  for (int fd : turn) {
    kavond_conn* c = conns_.find(fd);
    if (c == nullptr || !c->yielded) continue;
    c->yielded = false;
    output(c);
  }
}

// The handler has returned: the reply goes out as the socket takes it.
void kavond_loop::handled(kavond_conn* c) {
  c->phase = conn_phase::sending;
  if (conn_send_window_ms() != 0) conns_.set_deadline(c, conn_now() + conn_send_window_ms());
  output(c);
}

bool kavond_loop::object_verb(const req_entry* row) const {
  if (!objects_on_worker_ || hooks_.object_verbs == nullptr) return false;
  for (const char* const* verb = hooks_.object_verbs; *verb != nullptr; verb++)
    if (strcmp(*verb, row->verb) == 0) return true;
  return false;
}

void kavond_loop::dispatch(kavond_conn* c) {
  char* buf = c->buf.get();
  for (const req_entry* row = table_; row->verb != nullptr; row++) {
    if (strncmp(buf, row->verb, strlen(row->verb)) == 0) {
      c->row = row;
      if (object_verb(row)) {
        c->phase = conn_phase::queued;
        if (kavond_objects().push(c, c->arrival + hooks_.object_wait_ms)) run_objects_ = true;
        return;
      }
      state_ = MAIN_HANDLER;
      row->func(c->fd, buf);
      state_ = MAIN_RETURNED;
      break;
    }
  }
  if (c->row == nullptr) {
    invmsgs++;
    char line[2048];
    snprintf(line, sizeof line, "INVMSG(%d): %s", (int)invmsgs, buf);
    debug_print(DBG_INVMSG, "%s\n", line);
    if (logflag_on(LOG_INVMSG)) log_append(c->fd, line);
  }
  handled(c);
}

// The object requests whose handlers returned on the worker: what their replies left
// queued goes out as the socket takes it (a send that failed there was reported by its
// handler).
void kavond_loop::objects_done() {
  kavond_objects().drain_wake();
  for (kavond_conn* c = kavond_objects().finished(); c != nullptr;) {
    kavond_conn* next = c->next_job;
    c->next_job = nullptr;
    handled(c);
    c = next;
  }
}

// On the object worker, once a handler has returned: a reply that went out whole, the
// peer told the end already, is torn down there and then while the loop waits for events,
// which spares the loop a wake-up and a turn for it. Left to the loop (false) while the
// loop is busy, or with more of the reply to go. Only the table is changed under the
// loop's lock; the socket, out of the epoll set since its request came, is drained and
// closed after it, so that the loop does not wait for the lock meanwhile (its descriptor
// cannot come back from an accept before the close).
bool kavond_loop::finish_on_worker(void* self, kavond_conn* c) {
  kavond_loop* loop = static_cast<kavond_loop*>(self);
  if (!c->half_closed || c->failed || c->pending() != 0 || c->src) return false;
  std::unique_ptr<kavond_conn> owned;
  {
    std::unique_lock<std::mutex> hold(loop->lock_, std::try_to_lock);
    if (!hold.owns_lock() || halting() || c->polled != 0) return false;
    owned = loop->conns_.forget(c);
    loop->watch_listen();  // below the cap again
  }
  conn_teardown(owned->fd, true);
  return true;
}

// While the driver does not answer (the request running, or the last one, waited its whole
// driver wait), object requests still queued when their own wait since their arrival has
// passed answer its time-out now rather than each waiting in turn. A driver that answers,
// however slowly, answers them all in turn.
void kavond_loop::objects_overdue(int64_t now) {
  if (hooks_.object_overdue == nullptr) return;
  while (kavond_conn* c = kavond_objects().overdue(now, hooks_.object_wait_ms)) {
    state_ = MAIN_HANDLER;
    hooks_.object_overdue(c->fd, c->buf.get());
    state_ = MAIN_RETURNED;
    handled(c);
  }
}

// A deadline passed: the receive window ended (the single receive is made now), or
// the peer took no reply bytes for RecvTimeOut seconds (a failed send).
void kavond_loop::expire(kavond_conn* c) {
  if (c->phase == conn_phase::receiving) {
    receive(c, false);
    return;
  }
  conns_.report(c, ETIMEDOUT);
  state_ = MAIN_CLOSING;
  end(c);
}

int kavond_loop::wait_ms() const {
  int64_t next = conns_.first_deadline();
  if (accept_paused_until_ != 0 && (next < 0 || accept_paused_until_ < next))
    next = accept_paused_until_;
  int64_t due = objects_on_worker_ ? kavond_objects().next_due(hooks_.object_wait_ms) : -1;
  if (due >= 0 && (next < 0 || due < next)) next = due;
  if (next < 0) return -1;
  int64_t left = next - conn_now();
  if (left < 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int kavond_loop::serve_once(int max_wait_ms) {
  struct epoll_event events[LOOP_EVENTS];
  std::unique_lock<std::mutex> hold(lock_);
  conns_.serve_on_this_thread();
  if (halting() || ended_) return 0;
  state_ = conns_.waiting() > 0 ? MAIN_ACCEPTED : MAIN_WAITING;
  int timeout = yielded_.empty() ? wait_ms() : 0;
  if (max_wait_ms >= 0 && (timeout < 0 || max_wait_ms < timeout)) timeout = max_wait_ms;
  hold.unlock();
  int n = epoll_wait(epfd_, events, LOOP_EVENTS, timeout);
  hold.lock();
  if (halting()) return 0;
  bool accepting = false;
  // The connections first, the new ones after: a descriptor closed in this turn
  // may come back from accept, and an event of the old one must not reach it.
  bool finished = false;
  int lfd = listen_fd_.load();
  for (int i = 0; i < n; i++) {
    int fd = events[i].data.fd;
    if (fd == lfd) {
      accepting = true;
      continue;
    }
    if (objects_on_worker_ && fd == kavond_objects().wake_fd()) {
      finished = true;
      continue;
    }
    kavond_conn* c = conns_.find(fd);
    if (c == nullptr) continue;
    if (c->phase == conn_phase::receiving)
      receive(c, true);
    else if (c->phase == conn_phase::sending)
      output(c);
  }
  if (accepting) accept_one();
  if (finished) objects_done();
  resume();
  int64_t now = conn_now();
  if (accept_paused_until_ != 0 && accept_paused_until_ <= now) {
    accept_paused_until_ = 0;
    watch_listen();
  }
  while (kavond_conn* c = conns_.expired(now)) expire(c);
  if (objects_on_worker_) objects_overdue(now);
  while (!ready_.empty() && !halting()) {
    kavond_conn* c = ready_.front();
    ready_.pop_front();
    dispatch(c);
  }
  return halting() || ended_ ? 0 : -1;
}

void kavond_loop::run() {
  if (objects_on_worker_) kavond_objects().share(&kavond_loop::lead_from_worker, this);
  lead();
}

void kavond_loop::lead_from_worker(void* self) {
  static_cast<kavond_loop*>(self)->lead();
}

// The turns of one of the loop's threads. The thread that holds the lead turns the loop
// until a turn gives it an object request to run: it lets the lead go to the other thread
// (which waits for it), runs the queue, and waits to lead again. Returns once the loop has
// ended.
void kavond_loop::lead() {
  for (;;) {
    {
      std::lock_guard<std::mutex> leading(lead_);
      do {
        if (serve_once(-1) == 0) return;
      } while (!run_objects_);
      run_objects_ = false;
    }
    kavond_objects().run_queue();
  }
}
