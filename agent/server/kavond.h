// kavond request server: the row of a dispatch table, the event loop and the halt.
// The program hands in the table and its hooks; the server itself knows no verb.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "agent/server/config.h"

// One row of the dispatch table. A request belongs to the first row whose verb
// is a prefix of its text.
typedef int (*req_func_t)(int sock, char* request);
typedef int (*req_stats_t)(char* dest);
typedef void (*req_close_t)();

struct req_entry {
  const char* verb;
  req_func_t func;    // writes one reply on sock; result ignored
  req_stats_t stats;  // optional: statistics text at dest, returns its length
  req_close_t close;  // optional: run by the halt routine, in table order
  uint32_t* cfg;      // optional: the verb's enable setting (0 = enabled)
};

// The table being served (set by kavond_main; empty before), ended by a row whose verb
// is null. The program composes it: the server itself knows no verb.
extern const req_entry* kavonds;

// How a verb reports a reply that the loop could not deliver after its handler
// returned (the peer went away, or took nothing for RecvTimeOut seconds): the
// text its handler reports a failed send with, through plogerror. A verb without
// a row reports nothing here (the file server reports its own, piece by piece).
struct req_report {
  const char* verb;
  const char* text;
  bool named;  // the program's name and ": " come first
};

// What the program adds to the server besides its table; any may be null.
struct kavond_hooks {
  void (*start)();            // once the listening socket is up, before the first connection
  void (*sigusr)();           // on SIGUSR1, after the server's own progress marker, before the halt
  const req_report* reports;  // ended by a row whose verb is null
  // The verbs of the object requests (ended by null): they wait for the driver, so they
  // run on the object worker, one at a time in arrival order, while the loop serves the
  // rest. Null: every request is handled on the loop.
  const char* const* object_verbs;
  // Answers an object request that is still queued when object_wait_ms have passed since
  // its arrival (the one before it is held by a driver that does not answer): its reply
  // is the driver's time-out, as if it had waited for the driver itself.
  req_func_t object_overdue;
  int object_wait_ms;
};

constexpr int KAVOND_REQBUF = 4096;  // request buffer per connection
constexpr int KAVOND_REQMAX = 4095;  // bytes taken by the single receive
constexpr int KAVOND_MAXCONN = 512;  // open connections; then the kernel's backlog holds the rest
constexpr int KAVOND_BACKLOG = 511;  // listening backlog: a burst of clients waits there

extern std::atomic<int> listenfd;
extern std::atomic<int> MAIN_STATE;
extern uint32_t invmsgs;
extern std::atomic<int> kavond_halt_in_progress;

// The program: start-up, then the event loop serving table. Never returns
// normally once serving; exit statuses as documented in README.md.
int kavond_main(int argc, char** argv, const req_entry* table, const kavond_hooks& hooks);

// The halt routine: Halted line, close hooks, connections and listening socket down, exit 0.
[[noreturn]] void kavond_halt(int sig);
// SIGUSR1: progress markers, then the halt.
[[noreturn]] void sigusr_handle(int sig);

// Cuts text at its first CR or LF; returns the remaining length.
int strterm(char* text);

// Tears a socket down: half-close, discard what is readable, close.
void kavond_teardown(int fd);

// A reply produced piece by piece as its connection drains (the file server's files,
// so that no file is held in memory whole). The loop asks for the next piece each
// time everything before it has been handed to the socket.
class kavond_source {
 public:
  virtual ~kavond_source() = default;
  // Hands the next piece to util_send and returns true; or returns false having sent
  // nothing: the reply is complete, or a send failed (and was reported here).
  virtual bool next(int sock) = 0;
  // The loop could not deliver the last piece (errno tells why): unsent of its bytes
  // never left. Reports it as a failed send of that piece.
  virtual void failed(size_t unsent) = 0;
};

// Hands the rest of the reply on sock to src. On a connection of the loop the pieces
// follow as the socket drains, after the handler has returned; on any other socket
// they are sent here, one after the other.
void kavond_stream(int sock, std::unique_ptr<kavond_source> src);
