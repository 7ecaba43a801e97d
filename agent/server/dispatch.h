// The rows the program hands the request server: its dispatch table and how each verb
// reports a reply that could not be delivered.
#pragma once

#include <cstdint>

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
