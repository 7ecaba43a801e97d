// The request server: start-up, the event loop (one epoll instance on the main thread
// owns the listening socket and every open connection: each connection's receive
// window, its request, its reply as the socket takes it), dispatch by the table, the
// signal thread and the halt routine. Requests are handled in the order in which they
// became complete: object requests one at a time on the object worker (worker.h), which
// may wait for the driver, every other one on the main thread meanwhile.
#include "agent/server/kavond.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/server/cfgcheck.h"
#include "agent/server/config.h"
#include "agent/server/conn.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/process.h"
#include "agent/server/util.h"
#include "agent/server/worker.h"

// Sanitizer builds (address): LeakSanitizer looks at the agent before it ends.
#if defined(__SANITIZE_ADDRESS__)
#define KAVOND_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVOND_LEAK_CHECK 1
#endif
#endif
#ifdef KAVOND_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

static const req_entry no_rows[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
const req_entry* kavonds = no_rows;
static kavond_hooks hooks_of_program = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};

std::atomic<int> listenfd{-1};
std::atomic<int> MAIN_STATE{0};
uint32_t invmsgs = 0;
std::atomic<int> kavond_halt_in_progress{0};

// Held by the main thread except while it waits for events; the halt routine takes
// it so that the close hooks never run under a handler's feet and the connections
// are its own to tear down.
static std::mutex main_lock;

// MAIN_STATE, the server's progress markers (printed by SIGUSR1).
enum main_state : int {
  MAIN_WAITING = 0,   // waiting for connections and events
  MAIN_ACCEPTED = 1,  // a connection accepted, its receive window opened (waiting for it)
  MAIN_RECEIVED = 2,  // a request received and terminated
  MAIN_HANDLER = 3,   // its handler running
  MAIN_RETURNED = 4,  // the handler returned
  MAIN_CLOSING = 5,   // a connection being closed
};

static constexpr int TEARDOWN_CHUNK = 4096;
static constexpr int TEARDOWN_CHUNKS = 256;  // what teardown discards at most
static constexpr int HALT_WAIT_TRIES = 300;  // 10-ms tries for the handler in progress
static constexpr int HALT_WAIT_US = 10000;
static constexpr int ACCEPT_PAUSE_MS = 100;  // after running out of descriptors or memory
static constexpr int LOOP_EVENTS = 64;       // events taken per wait
static constexpr int ACCEPT_REFUSALS = 64;   // connections over their peer's limit per turn

static int epfd = -1;
static bool listen_polled = false;
static int64_t accept_paused_until = 0;  // loop clock; 0 = accepting
static bool loop_ended = false;          // an accept error that cannot pass
// Complete requests, in the order in which they became complete.
static std::deque<kavond_conn*> ready;
// Connections whose replies gave up their turn, by descriptor (one may end meanwhile).
static std::vector<int> yielded;
static bool objects_on_worker = false;  // the object worker runs
// Connections closed at their accept: their peer address had PeerMaxConn open. Counted
// on the main thread, read by SIGUSR1's dump on the signal thread.
static std::atomic<uint32_t> peer_refused{0};
// Connections closed, still waiting for their request, to make room in a full table.
static std::atomic<uint32_t> idle_evicted{0};

int strterm(char* text) {
  int i = 0;
  while (text[i] != '\0' && text[i] != '\r' && text[i] != '\n') i++;
  text[i] = '\0';
  return i;
}

void kavond_teardown(int fd) {
  shutdown(fd, SHUT_WR);
  char chunk[TEARDOWN_CHUNK];
  // Never waiting, and bounded, so that a peer that never stops sending cannot hold
  // the agent here.
  for (int i = 0; i < TEARDOWN_CHUNKS && recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT) > 0; i++)
    if (debug) printf("SHUTDOWN - received data!\n");
  close(fd);
}

static bool halting() {
  return kavond_halt_in_progress.load() != 0;
}

// The agent ends with _exit, so that no other thread runs on into the destructors of the
// process. That also skips LeakSanitizer's look at the exit: in sanitizer builds it looks
// here, and a leak ends the agent with the sanitizers' failure status instead of 0.
[[noreturn]] static void kavond_exit() {
  fflush(nullptr);
#ifdef KAVOND_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  _exit(0);
}

static bool route_to_conns(int sock, const void* bytes, size_t count, ssize_t* result) {
  // On the object worker the reply is kept for the loop, which owns the connections.
  if (obj_worker::capture(sock, bytes, count, result)) return true;
  return kavond_conns.route(sock, bytes, count, result);
}

void kavond_stream(int sock, std::unique_ptr<kavond_source> src) {
  if (kavond_conn* c = kavond_conns.find(sock); c != nullptr) {
    c->src = std::move(src);  // the loop asks it for its pieces once the handler returns
    return;
  }
  while (src && src->next(sock)) {
  }
}

// The halt routine, on the signal thread: it holds the main lock and the object
// worker's handler lock (or, when a handler does not return within 3 s, goes on without
// them) until the exit.
void kavond_halt(int sig) {
  kavond_halt_in_progress = 1;
  // A handler blocked on a peer or the driver must not keep the agent up.
  // Polled rather than a timed lock, which the thread checker cannot follow.
  bool main_held = false;
  bool worker_held = false;
  for (int i = 0; i < HALT_WAIT_TRIES; i++) {
    if (!main_held) main_held = main_lock.try_lock();
    if (!worker_held) worker_held = kavond_objects().handler_lock().try_lock();
    if (main_held && worker_held) break;
    usleep(HALT_WAIT_US);
  }
  bool held = main_held && worker_held;
  char halted[64];  // the halt's own line: the main thread may be composing one of its own
  snprintf(halted, sizeof halted, "***** Halted - signal(%d) *****\n", sig);
  log_timed(halted);
  debug_print(DBG_HALT, "%s: shutdown (signal %d)\n%s: %s", pname, sig, pname, halted);
  for (const req_entry* row = kavonds; row->verb != nullptr; row++)
    if (row->close != nullptr) row->close();
  // The connections belong to the loop; without its lock they go with the exit.
  if (held) kavond_conns.end_all();
  if (listenfd >= 0) {
    kavond_teardown(listenfd);
    listenfd = -1;
    debug_print(DBG_SOCK, "%s: socket closed\n", pname);
  }
  if (debug) printf("%s: exit\n", pname);
  kavond_exit();
}

void sigusr_handle(int sig) {
  // A handler running on the object worker is the server's progress as much as the loop's.
  printf("MAIN_STATE = %d\n", kavond_objects().running() ? MAIN_HANDLER : MAIN_STATE.load());
  debug_print(DBG_SOCK, "%s: connections refused over PeerMaxConn %u, closed idle for room %u\n",
              pname, peer_refused.load(), idle_evicted.load());
  if (hooks_of_program.sigusr != nullptr) hooks_of_program.sigusr();
  kavond_halt(sig);
}

static void kavond_sigset(sigset_t* set) {
  sigemptyset(set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGUSR1}) sigaddset(set, s);
}

// Takes the signals in ordinary code: every other thread blocks them.
static void* kavond_sigthread(void*) {
  sigset_t set;
  kavond_sigset(&set);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR1) sigusr_handle(sig);
    kavond_halt(sig);
  }
}

static void kavond_signals() {
  sigset_t set;
  kavond_sigset(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread made later
  signal(SIGPIPE, SIG_IGN);                   // sends use MSG_NOSIGNAL as well
  pthread_t tid;
  if (pthread_create(&tid, nullptr, kavond_sigthread, nullptr) != 0) {
    serrorf("%s: pthread_create()", pname);
  }
  pthread_detach(tid);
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

// What a peer's connections are counted by: its address (an IPv4 peer on the IPv6
// socket by its IPv4 address, so that both ways of reaching the agent count as one).
static std::string kavond_peer_key(const sockaddr_storage& ss) {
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

static bool accept_resource(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// The listening socket is watched while connections may be taken: below the cap, or at
// it with a connection that still waits for its request (it makes room), and not pausing
// after a lack of descriptors. Otherwise the kernel's backlog holds them.
static void kavond_watch_listen() {
  bool room = kavond_conns.size() < KAVOND_MAXCONN || kavond_conns.waiting() > 0;
  bool want = !loop_ended && accept_paused_until == 0 && room;
  if (want == listen_polled) return;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = listenfd;
  epoll_ctl(epfd, want ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenfd, &ev);
  listen_polled = want;
}

static void kavond_end(kavond_conn* c) {
  kavond_conns.end(c);
  kavond_watch_listen();  // below the cap again
}

// The single receive has been made, at the first bytes or at the end of the window
// (n bytes or -1 with err; ready_seen: the socket had shown something). Queues the
// request for its turn, or ends a connection that brought none.
static void kavond_received(kavond_conn* c, int n, int err, bool ready_seen) {
  if (ready_seen) debug_print(DBG_SOCK, "... got incoming message.\n");
  debug_print(DBG_SOCK, ".%d\n", ready_seen ? 0 : 1);
  if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && debug_on(DBG_SOCK) && !halting()) {
    errno = err;
    plogerror("Error on read");
  }
  kavond_conns.clear_deadline(c);
  kavond_conns.received(c);
  kavond_watch_listen();  // a full table may have nothing left to make room with
  kavond_conns.watch(c, 0);
  if (n <= 0 || halting()) {
    kavond_end(c);
    if (debug_on(DBG_SOCK) && !halting()) printf("%s: recv() %d bytes\n", pname, n);
    return;
  }
  MAIN_STATE = MAIN_RECEIVED;
  char* buf = c->buf;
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
  ready.push_back(c);
}

// The single receive of a connection, at most 4095 bytes, never waiting.
static void kavond_receive(kavond_conn* c, bool ready_seen) {
  int n = static_cast<int>(recv(c->fd, c->buf, KAVOND_REQMAX, MSG_DONTWAIT));
  kavond_received(c, n, n < 0 ? errno : 0, ready_seen);
}

// A new connection (non-blocking for its whole life: the loop never waits on one
// socket): its receive window opens. The first look is made at once, since a request
// usually comes with its connection; otherwise the loop waits for the first bytes
// until the window ends (with RecvTimeOut 0 the first look is the only one).
static void kavond_open(int fd, const std::string& peer) {
  MAIN_STATE = MAIN_ACCEPTED;
  char* buf = static_cast<char*>(malloc(KAVOND_REQBUF));
  if (buf == nullptr) {
    serrorf("%s: malloc(%d)", pname, KAVOND_REQBUF);
  }
  kavond_conn* c = kavond_conns.add(fd, buf, peer);
  debug_print(DBG_SOCK, "Waiting for incoming message on socket...\n");
  int n = static_cast<int>(recv(fd, buf, KAVOND_REQMAX, MSG_DONTWAIT));
  int err = n < 0 ? errno : 0;
  if (n >= 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR)) {
    kavond_received(c, n, err, true);
  } else if (sock_rxto == 0) {
    kavond_received(c, n, err, false);
  } else {
    kavond_conns.set_deadline(c, conn_now() + 1000LL * sock_rxto);
    kavond_conns.watch(c, EPOLLIN);
  }
}

// Takes one connection waiting in the backlog. One a turn: a client that connects
// again and again costs no accept that finds nothing, and a burst of them is taken
// turn after turn, between the events of the connections already open. Connections
// refused for their peer's limit take no turn: the ones behind them come in the same.
static void kavond_accept() {
  // Full of connections that have all sent their requests: nothing to make room with.
  if (kavond_conns.size() >= KAVOND_MAXCONN && kavond_conns.waiting() == 0) {
    kavond_watch_listen();
    return;
  }
  struct sockaddr_storage ss;
  socklen_t sslen = sizeof ss;
  int fd = -1;
  int refused = 0;
  for (; refused < ACCEPT_REFUSALS; refused++) {
    sslen = sizeof ss;
    fd = accept4(listenfd, reinterpret_cast<sockaddr*>(&ss), &sslen, SOCK_NONBLOCK);
    if (fd < 0 || peer_maxconn == 0 || kavond_conns.of_peer(kavond_peer_key(ss)) < peer_maxconn)
      break;
    // One peer cannot take every slot: the connection goes at once, nothing read.
    uint32_t refused_so_far = ++peer_refused;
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
    std::string peer = kavond_peer_key(ss);
    if (kavond_conns.size() >= KAVOND_MAXCONN) {
      // A full table: the connection that has waited longest without a request makes room.
      uint32_t evicted_so_far = ++idle_evicted;
      debug_print(DBG_SOCK, "%s: table full: closed the connection waiting longest, %u so far\n",
                  pname, evicted_so_far);
      kavond_end(kavond_conns.longest_waiting());
    }
    kavond_open(fd, peer);
    kavond_watch_listen();
    return;
  }
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || halting()) return;
  char line[256];
  snprintf(line, sizeof line, "%s: error: accept rc == %d.\n", pname, fd);
  debug_print(DBG_SOCK, "%s", line);
  log_timed(line);
  if (!accept_passing(err)) {
    loop_ended = true;
  } else if (accept_resource(err)) {
    // Out of descriptors or buffers: let the connections in flight give some back.
    accept_paused_until = conn_now() + ACCEPT_PAUSE_MS;
  }
  kavond_watch_listen();
}

// A handled connection: its reply goes out as the socket takes it, then the teardown.
static void kavond_output(kavond_conn* c) {
  switch (kavond_conns.pump(c)) {
    case conn_output::done:
    case conn_output::failed:
      MAIN_STATE = MAIN_CLOSING;
      kavond_end(c);
      return;
    case conn_output::waiting:
      kavond_conns.watch(c, EPOLLOUT);
      return;
    case conn_output::yielded:
      // Not waiting for the socket: its next piece is read and handed over next turn,
      // so a reply that fails is always reported with the piece that failed.
      kavond_conns.watch(c, 0);
      c->yielded = true;
      yielded.push_back(c->fd);
      return;
  }
}

// The replies that gave up their last turn go on.
static void kavond_resume() {
  std::vector<int> turn;
  turn.swap(yielded);
  for (int fd : turn) {
    kavond_conn* c = kavond_conns.find(fd);
    if (c == nullptr || !c->yielded) continue;
    c->yielded = false;
    kavond_output(c);
  }
}

// The handler has returned: the reply goes out as the socket takes it.
static void kavond_handled(kavond_conn* c) {
  c->phase = conn_phase::sending;
  if (conn_send_window_ms() != 0) kavond_conns.set_deadline(c, conn_now() + conn_send_window_ms());
  kavond_output(c);
}

static bool kavond_object_verb(const req_entry* row) {
  if (!objects_on_worker || hooks_of_program.object_verbs == nullptr) return false;
  for (const char* const* verb = hooks_of_program.object_verbs; *verb != nullptr; verb++)
    if (strcmp(*verb, row->verb) == 0) return true;
  return false;
}

static void kavond_dispatch(kavond_conn* c) {
  char* buf = c->buf;
  for (const req_entry* row = kavonds; row->verb != nullptr; row++) {
    if (strncmp(buf, row->verb, strlen(row->verb)) == 0) {
      c->row = row;
      if (kavond_object_verb(row)) {
        c->phase = conn_phase::queued;
        kavond_objects().push(c, c->fd, c->arrival + hooks_of_program.object_wait_ms);
        return;
      }
      MAIN_STATE = MAIN_HANDLER;
      row->func(c->fd, buf);
      MAIN_STATE = MAIN_RETURNED;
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
  kavond_handled(c);
}

// The object requests whose handlers returned on the worker: their replies, kept there,
// go to their connections; one that cannot be delivered is reported as its handler
// reports a failed send.
static void kavond_objects_done() {
  kavond_objects().drain_wake();
  for (obj_job& job : kavond_objects().finished()) {
    kavond_conn* c = job.conn;
    ssize_t result = 0;
    if (job.error != 0)
      kavond_conns.report(c, job.error);
    else if (!job.out.empty())
      kavond_conns.route(c->fd, job.out.data(), job.out.size(), &result);
    if (c->failed && job.error == 0) kavond_conns.report(c, c->error);
    kavond_handled(c);
  }
}

// While the driver does not answer (the request running, or the last one, waited its whole
// driver wait), object requests still queued when their own wait since their arrival has
// passed answer its time-out now rather than each waiting in turn. A driver that answers,
// however slowly, answers them all in turn.
static void kavond_objects_overdue(int64_t now) {
  obj_job job;
  int64_t wait = hooks_of_program.object_wait_ms;
  while (hooks_of_program.object_overdue != nullptr && kavond_objects().overdue(now, wait, &job)) {
    kavond_conn* c = job.conn;
    MAIN_STATE = MAIN_HANDLER;
    hooks_of_program.object_overdue(c->fd, c->buf);
    MAIN_STATE = MAIN_RETURNED;
    kavond_handled(c);
  }
}

// A deadline passed: the receive window ended (the single receive is made now), or
// the peer took no reply bytes for RecvTimeOut seconds (a failed send).
static void kavond_expire(kavond_conn* c) {
  if (c->phase == conn_phase::receiving) {
    kavond_receive(c, false);
    return;
  }
  kavond_conns.report(c, ETIMEDOUT);
  MAIN_STATE = MAIN_CLOSING;
  kavond_end(c);
}

static int kavond_wait_ms() {
  int64_t next = kavond_conns.first_deadline();
  if (accept_paused_until != 0 && (next < 0 || accept_paused_until < next))
    next = accept_paused_until;
  int64_t due = objects_on_worker ? kavond_objects().next_due(hooks_of_program.object_wait_ms) : -1;
  if (due >= 0 && (next < 0 || due < next)) next = due;
  if (next < 0) return -1;
  int64_t left = next - conn_now();
  if (left < 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The event loop; returns when the daemon ends (a halt, or an accept error that
// cannot pass). The main lock is held except while waiting.
static void kavond_loop(std::unique_lock<std::mutex>& hold) {
  struct epoll_event events[LOOP_EVENTS];
  for (;;) {
    if (halting() || loop_ended) return;
    MAIN_STATE = kavond_conns.waiting() > 0 ? MAIN_ACCEPTED : MAIN_WAITING;
    int timeout = yielded.empty() ? kavond_wait_ms() : 0;
    hold.unlock();
    int n = epoll_wait(epfd, events, LOOP_EVENTS, timeout);
    hold.lock();
    if (halting()) return;
    bool accepting = false;
    // The connections first, the new ones after: a descriptor closed in this turn
    // may come back from accept, and an event of the old one must not reach it.
    bool objects_done = false;
    for (int i = 0; i < n; i++) {
      int fd = events[i].data.fd;
      if (fd == listenfd) {
        accepting = true;
        continue;
      }
      if (objects_on_worker && fd == kavond_objects().wake_fd()) {
        objects_done = true;
        continue;
      }
      kavond_conn* c = kavond_conns.find(fd);
      if (c == nullptr) continue;
      if (c->phase == conn_phase::receiving)
        kavond_receive(c, true);
      else if (c->phase == conn_phase::sending)
        kavond_output(c);
    }
    if (accepting) kavond_accept();
    if (objects_done) kavond_objects_done();
    kavond_resume();
    int64_t now = conn_now();
    if (accept_paused_until != 0 && accept_paused_until <= now) {
      accept_paused_until = 0;
      kavond_watch_listen();
    }
    while (kavond_conn* c = kavond_conns.expired(now)) kavond_expire(c);
    if (objects_on_worker) kavond_objects_overdue(now);
    while (!ready.empty() && !halting()) {
      kavond_conn* c = ready.front();
      ready.pop_front();
      kavond_dispatch(c);
    }
  }
}

// The listening address: ListenAddr, or every address of both families (one IPv6 socket
// that takes IPv4 peers too, or IPv4 alone where the host has no IPv6).
static bool kavond_listen_any() {
  return listen_addr[0] == '\0' || strcmp(listen_addr, "*") == 0;
}

static void kavond_listen_addr(sockaddr_storage* ss, socklen_t* len, bool v6) {
  memset(ss, 0, sizeof *ss);
  uint16_t port = htons(static_cast<uint16_t>(httpport));
  if (kavond_listen_any()) {
    if (v6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
      s6->sin6_family = AF_INET6;
      s6->sin6_addr = in6addr_any;
      s6->sin6_port = port;
      *len = sizeof *s6;
    } else {
      auto* sin = reinterpret_cast<sockaddr_in*>(ss);
      sin->sin_family = AF_INET;
      sin->sin_addr.s_addr = htonl(INADDR_ANY);
      sin->sin_port = port;
      *len = sizeof *sin;
    }
    return;
  }
  // An address as written, an IPv6 one with or without its brackets, or a host name.
  std::string host = listen_addr;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* ai = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &ai);
  if (rc != 0 || ai == nullptr) {
    char text[COPT_STRLEN + 128];
    snprintf(text, sizeof text, "%s: ListenAddr %s is no address (%s) - exiting.", pname,
             listen_addr, rc != 0 ? gai_strerror(rc) : "none found");
    sfatal(text);  // printed and logged, status 1
  }
  memcpy(ss, ai->ai_addr, ai->ai_addrlen);
  *len = ai->ai_addrlen;
  freeaddrinfo(ai);
  if (ss->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = port;
  else
    reinterpret_cast<sockaddr_in*>(ss)->sin_port = port;
}

static void kavond_listen() {
  sockaddr_storage ss;
  socklen_t len = 0;
  kavond_listen_addr(&ss, &len, true);
  int family = ss.ss_family;
  debug_print(DBG_SOCK, "creating: socket(0x%X, 0x%X, 0x%X)\n", family, SOCK_STREAM, 0);
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0 && kavond_listen_any() && errno == EAFNOSUPPORT) {
    kavond_listen_addr(&ss, &len, false);  // a host without IPv6
    family = ss.ss_family;
    debug_print(DBG_SOCK, "creating: socket(0x%X, 0x%X, 0x%X)\n", family, SOCK_STREAM, 0);
    fd = socket(family, SOCK_STREAM, 0);
  }
  if (fd < 0) {
    serrorf("%s: socket()", pname);
  }
  listenfd = fd;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family == AF_INET6) {
    int v6only = kavond_listen_any() ? 0 : 1;  // every address: IPv4 peers come in too
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    serrorf("%s: bind()", pname);
  }
}

int kavond_main(int argc, char** argv, const req_entry* table, const kavond_hooks& hooks) {
  kavonds = table;
  hooks_of_program = hooks;
  setvbuf(stdout, nullptr, _IOLBF, 0);  // debug lines reach a file or pipe as they happen
  // An empty argument list (possible with execve) still gets a name.
  const char* arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "kavond";
  const char* slash = strrchr(arg0, '/');
  snprintf(pname, sizeof(pname), "%s", slash != nullptr ? slash + 1 : arg0);

  copt_walk(argc, argv);
  if (check_cfg == 0) return cfg_check_report();  // before any port, log or driver
  if (cfg_refusals() > 0) return 1;
  if (httpport == 0) {
    printf("%s: No port (socket) number specified - exiting.\n", pname);
    fflush(stdout);
    return -1;
  }
  if (httpport > UINT16_MAX) {  // never cut to 16 bits: it would listen on another port
    printf("%s: Port %u is not a TCP port (1 to 65535) - exiting.\n", pname, httpport);
    fflush(stdout);
    return 1;
  }
  snprintf(proc_id, sizeof(proc_id), "%d", (int)getpid());
  if (debug) printf("%s: pid=%s\n", pname, proc_id);

  if (gethostname(localhost, sizeof(localhost) - 1) != 0) {
    serrorf("%s: gethostname()", pname);
  }
  if (debug_on(DBG_OPTIONS)) {
    printf("copt() Rev=%s\n", rev);
    printf("copt() Host=%s:%d (0x%x)\n", localhost, (int)httpport, httpport);
  }
  // The host must have an address entry; the listening socket takes ListenAddr.
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  struct addrinfo* ai = nullptr;
  if (getaddrinfo(localhost, nullptr, &hints, &ai) != 0 || ai == nullptr) {
    serrorf("%s: gethostbyname(%.100s)", pname, localhost);
  }
  freeaddrinfo(ai);

  starttime = time(nullptr);
  ourtime_r(starttime, upsince);
  char started[96];
  snprintf(started, sizeof started, "***** Started - %s - *****\n", upsince);
  log_open(started);
  cfg_log_notes();
  if (debug) printf("%s: %s", pname, started);

  kavond_signals();

  epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) {
    serrorf("%s: epoll_create()", pname);
  }
  kavond_conns.init(epfd);
  kavond_conns.set_reports(hooks_of_program.reports);
  util_send_route(route_to_conns);

  kavond_listen();
  if (listen(listenfd, KAVOND_BACKLOG) != 0) {
    serrorf("%s: listen()", pname);
  }
  // Waits happen in epoll; accept itself must never block behind an aborted peer.
  fcntl(listenfd, F_SETFL, fcntl(listenfd, F_GETFL) | O_NONBLOCK);
  // Made after the signal thread, so the worker blocks the signals too. Without it (no
  // descriptor or thread to be had) object requests are handled on the main thread.
  if (hooks_of_program.object_verbs != nullptr && kavond_objects().start()) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = kavond_objects().wake_fd();
    objects_on_worker = epoll_ctl(epfd, EPOLL_CTL_ADD, ev.data.fd, &ev) == 0;
  }

  if (hooks_of_program.start != nullptr) hooks_of_program.start();
  {
    std::unique_lock<std::mutex> hold(main_lock);
    kavond_watch_listen();
    kavond_loop(hold);
    // Ended by the halt (which exits on its own thread) or by a failed accept.
    // A halt under way owns the end; otherwise end here, holding off a late halt.
    if (!halting()) kavond_exit();
  }
  for (;;) pause();
}
