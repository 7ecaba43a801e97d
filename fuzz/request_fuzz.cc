// Harness: the agent's request path in process. The agent starts in the harness's process
// as kavond_main starts it, with the program's dispatch table and hooks, and the harness
// turns its event loop itself, one serve_once at a time (the receive window, the one read
// of at most 4095 bytes, the cut at the first CR, LF or zero byte, every verb's handler,
// the object worker, the reply's output and the teardown). The input is what a client
// sends on one connection (then it half-closes); the harness turns the loop and reads the
// reply until the agent closes. Everything is on: GET against the web root of
// fuzz_www.h, FCGET and FCSET against the driver stand-in of fuzz_driver.h (so every object
// handler, the rendezvous and the reply handler run), both logs with every request line,
// every debug bit. The verbs that always answer (FCGET, FCSET, REV, STATS, CONFIG, LOGSIZE,
// LOGREAD) must have answered; a text that begins with no verb must have got nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/driver/sndsession.h"
#include "agent/kavond_table.h"
#include "agent/server/fclog.h"
#include "agent/server/kavond.h"
#include "agent/server/log.h"
#include "fuzz/fuzz_driver.h"
#include "fuzz/fuzz_env.h"
#include "fuzz/fuzz_net.h"
#include "fuzz/fuzz_www.h"
#include "fuzz/harness.h"

namespace {

// Every request line: 0x1 Started, 0x10 invalid messages, 0x20 REV, 0x40 ECHO, 0x80 STATS,
// 0x100 object lookups, 0x200 CONFIG, 0xF000 GET, 0x10000 FCGET, 0x20000 FCSET, 0x100000
// LOGSIZE and LOGREAD.
constexpr const char* kAllRequestLines = "0x1332F1";
constexpr const char* kAllDebug = "0xFFFFFFFF";
constexpr off_t kLogLimit = 1 << 20;
constexpr int kIdleMs = 5000;
constexpr int kTurnMs = 10;            // the longest wait of one turn of the loop
constexpr auto kReplyWait = std::chrono::seconds(60);  // for a reply to end, on a slow machine
constexpr int kConnectTries = 300;  // 10 ms each
constexpr auto kConnectPause = std::chrono::milliseconds(10);

const char* const kAnsweringVerbs[] = {"FCGET ", "FCSET ",  "REV",    "STATS",
                                       "CONFIG", "LOGSIZE", "LOGREAD"};

fuzz::driver_standin* driver;
int agent_port;
kavond_loop* agent;  // never destroyed: the object worker may hold one of its connections

int connect_once() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(agent_port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A connection to the agent. The machine's loopback ports can run short for a moment
// while other fuzzers connect by the hundred thousand: a failed connect is tried again
// for a while before it counts as an agent that no longer takes connections.
int connect_agent() {
  for (int i = 0; i < kConnectTries; i++) {
    int fd = connect_once();
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(kConnectPause);
  }
  return -1;
}

void setup() {
  std::string dev = fuzz::scratch_path("ifc.sock");
  driver = new fuzz::driver_standin(dev);
  setenv("IFC_DEVICE", dev.c_str(), 1);
  agent_port = fuzz::free_port();
  fuzz::net_redirect(agent_port);
  const fuzz::www_root& w = fuzz::www();
  std::string log = fuzz::scratch_path("activity.log"), fclog = fuzz::scratch_path("fc.log");
  static std::vector<std::string> args = {
      "kavond", "-port",   std::to_string(agent_port),
      "-base",  w.base,    "-html",
      w.index,  "-error",  w.error_page,
      "-log",   log,       "-lo",
      "2",      "-lf",     kAllRequestLines,
      "-fclog", fclog,     "-fclo",
      "2",      "-fclf",   "0x1F",
      "-fcget", "yes",     "-fcset",
      "yes",    "-rxto",   "1",
      "-d",     kAllDebug,
  };
  static std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = 0;
  agent = kavond_start(static_cast<int>(args.size()), argv.data(), kavond_table,
                       kavond_driver_hooks, &status)
              .release();
  if (agent == nullptr || !snd_opened) fuzz::fatal("kavond did not start in the harness");
}

// Sends the input and half-closes, then turns the agent's loop until it has closed the
// connection; returns the reply. The socket never blocks: the loop runs on this thread.
std::string exchange(int fd, std::string_view input) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string reply;
  bool closed = false;
  auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  while (!closed) {
    if (std::chrono::steady_clock::now() > deadline) abort();  // the reply never ended
    if (!input.empty()) {
      ssize_t n = send(fd, input.data(), input.size(), MSG_NOSIGNAL);
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN) input = {};  // the agent has closed already
      if (input.empty()) shutdown(fd, SHUT_WR);
    }
    if (agent->serve_once(kTurnMs) >= 0) abort();  // the loop ended
    char chunk[65536];
    for (;;) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        reply.append(chunk, static_cast<size_t>(n));
        continue;
      }
      closed = n == 0 || (errno != EAGAIN && errno != EINTR);
      break;
    }
  }
  return reply;
}

bool begins(const std::string& text, const char* verb) {
  return text.compare(0, strlen(verb), verb) == 0;
}

// The request text as the agent will see it: one read of at most 4095 bytes, cut.
std::string request_text(const uint8_t* data, size_t size) {
  size_t n = size < static_cast<size_t>(KAVOND_REQMAX) ? size : KAVOND_REQMAX;
  std::string text(reinterpret_cast<const char*>(data), n);
  text.resize(strcspn(text.c_str(), "\r\n"));
  return text;
}

bool any_verb(const std::string& text) {
  for (const req_entry* row = kavond_table; row->verb != nullptr; row++)
    if (begins(text, row->verb)) return true;
  return false;
}

}  // namespace

void fuzz_request(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  int fd = connect_agent();
  if (fd < 0) abort();  // the agent no longer takes connections
  if (size == 0) shutdown(fd, SHUT_WR);
  std::string reply = exchange(fd, std::string_view(reinterpret_cast<const char*>(data), size));
  close(fd);
  if (!driver->wait_idle(kIdleMs)) abort();  // the reply handler never came back
  fuzz::trim_log(logfd, kLogLimit);
  fuzz::trim_log(fclogfd, kLogLimit);

  if (size == 0) return;
  std::string text = request_text(data, size);
  for (const char* verb : kAnsweringVerbs)
    if (begins(text, verb) && reply.empty()) abort();  // a verb that always answers did not
  if (!any_verb(text) && !reply.empty()) abort();      // an invalid message was answered
}
