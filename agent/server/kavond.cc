// The request server: start-up (the settings, the log, the signal thread, the listening
// socket), the event loop it hands over to (loop.h), and the halt routine.
#include "agent/server/kavond.h"

#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/server/cfgcheck.h"
#include "agent/server/cfgread.h"
#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/loop.h"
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

// The loop being served, for the halt routine and SIGUSR1 on the signal thread.
static std::atomic<kavond_loop*> serving{nullptr};
static void (*program_sigusr)() = nullptr;  // the program's SIGUSR1 hook

static constexpr int HALT_WAIT_TRIES = 300;  // 10-ms tries for the handler in progress
static constexpr int HALT_WAIT_US = 10000;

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

// The halt routine, on the signal thread: it holds the loop's lock and the object
// worker's handler and queue locks (or, when a handler does not return within 3 s, goes
// on without them) until the exit.
void kavond_halt(int sig) {
  kavond_halt_in_progress = 1;
  kavond_loop* loop = serving.load();
  // A handler blocked on a peer or the driver must not keep the agent up.
  // Polled rather than a timed lock, which the thread checker cannot follow.
  bool main_held = loop == nullptr;
  bool worker_held = false;
  bool queue_held = false;  // taken only once no handler runs: the worker takes it after one
  for (int i = 0; i < HALT_WAIT_TRIES; i++) {
    if (!main_held) main_held = loop->lock().try_lock();
    if (!worker_held) worker_held = kavond_objects().handler_lock().try_lock();
    if (worker_held && !queue_held) queue_held = kavond_objects().queue_lock().try_lock();
    if (main_held && worker_held && queue_held) break;
    usleep(HALT_WAIT_US);
  }
  bool held = main_held && worker_held && queue_held;
  char halted[64];  // the halt's own line: the main thread may be composing one of its own
  snprintf(halted, sizeof halted, "***** Halted - signal(%d) *****\n", sig);
  log_timed(halted);
  debug_print(DBG_HALT, "%s: shutdown (signal %d)\n%s: %s", pname, sig, pname, halted);
  for (const req_entry* row = kavonds; row->verb != nullptr; row++)
    if (row->close != nullptr) row->close();
  // The connections belong to the loop; without its lock they go with the exit.
  if (loop != nullptr && held) loop->end_connections();
  if (loop != nullptr && loop->end_listening()) debug_print(DBG_SOCK, "%s: socket closed\n", pname);
  if (debug) printf("%s: exit\n", pname);
  kavond_exit();
}

void sigusr_handle(int sig) {
  kavond_loop* loop = serving.load();
  int state = loop != nullptr ? loop->state() : MAIN_WAITING;
  // A handler running on the object worker is the server's progress as much as the loop's.
  printf("MAIN_STATE = %d\n", kavond_objects().running() ? MAIN_HANDLER : state);
  debug_print(DBG_SOCK, "%s: connections refused over PeerMaxConn %u, closed idle for room %u\n",
              pname, loop != nullptr ? loop->peer_refused() : 0,
              loop != nullptr ? loop->idle_evicted() : 0);
  if (program_sigusr != nullptr) program_sigusr();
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
    char text[sizeof pname + COPT_STRLEN + 128];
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

static int kavond_listen() {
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
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family == AF_INET6) {
    int v6only = kavond_listen_any() ? 0 : 1;  // every address: IPv4 peers come in too
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    serrorf("%s: bind()", pname);
  }
  return fd;
}

std::unique_ptr<kavond_loop> kavond_start(int argc, char** argv, const req_entry* table,
                                          const kavond_hooks& hooks, int* status) {
  program_sigusr = hooks.sigusr;
  setvbuf(stdout, nullptr, _IOLBF, 0);  // debug lines reach a file or pipe as they happen
  // An empty argument list (possible with execve) still gets a name.
  const char* arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "kavond";
  const char* slash = strrchr(arg0, '/');
  snprintf(pname, sizeof(pname), "%s", slash != nullptr ? slash + 1 : arg0);

  copt_walk(argc, argv);
  if (check_cfg == 0) {  // before any port, log or driver
    *status = cfg_check_report();
    return nullptr;
  }
  *status = 1;
  if (cfg_refusals() > 0) return nullptr;
  if (httpport == 0) {
    printf("%s: No port (socket) number specified - exiting.\n", pname);
    fflush(stdout);
    *status = -1;
    return nullptr;
  }
  if (httpport > UINT16_MAX) {  // never cut to 16 bits: it would listen on another port
    printf("%s: Port %u is not a TCP port (1 to 65535) - exiting.\n", pname, httpport);
    fflush(stdout);
    return nullptr;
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

  auto loop = std::make_unique<kavond_loop>(table, hooks);
  int lfd = kavond_listen();
  if (listen(lfd, KAVOND_BACKLOG) != 0) {
    serrorf("%s: listen()", pname);
  }
  // Made after the signal thread, so the object worker blocks the signals too.
  if (!loop->open(lfd)) {
    serrorf("%s: epoll_create()", pname);
  }
  serving = loop.get();
  if (hooks.start != nullptr) hooks.start();
  *status = 0;
  return loop;
}

int kavond_main(int argc, char** argv, const req_entry* table, const kavond_hooks& hooks) {
  int status = 0;
  std::unique_ptr<kavond_loop> loop = kavond_start(argc, argv, table, hooks, &status);
  if (!loop) return status;
  loop->run();
  // Ended by the halt (which exits on its own thread) or by a failed accept.
  // A halt under way owns the end; otherwise end here, holding off a late halt.
  {
    std::lock_guard<std::mutex> hold(loop->lock());
    if (!halting()) kavond_exit();
  }
  for (;;) pause();
}
