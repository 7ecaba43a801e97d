// The object worker: object requests (their rows named by the program) wait for the
// driver, so they run here, one at a time and in the order in which they became complete,
// while the event loop serves every other request. The loop hands a connection over and
// takes it back with the reply the handler wrote; a request that is still queued when its
// whole driver wait has passed is taken back unanswered, for the loop to answer it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct kavond_conn;

// One handed-over request: the connection (the loop leaves it alone meanwhile) and
// what its handler sent.
struct obj_job {
  kavond_conn* conn = nullptr;
  int fd = -1;
  int64_t due = 0;  // loop clock: the end of its driver wait, counted from its arrival
  std::string out;  // what its handler sent and the socket has not taken yet
  int error = 0;    // the system error of a send that failed
};

class obj_worker {
 public:
  // Starts the thread (signals stay blocked in it, as in every thread made after the
  // signal thread). False when it cannot be made.
  bool start();
  // Readable when finished requests wait for the loop; the loop reads it empty.
  int wake_fd() const { return wake_fd_; }
  void drain_wake();

  void push(kavond_conn* c, int fd, int64_t due);
  // The requests whose handlers have returned, in order.
  std::vector<obj_job> finished();
  // While the driver does not answer (the request running has waited wait_ms or more,
  // or the last one did): a request still queued whose due time is at or before now,
  // taken out of the queue; else false.
  bool overdue(int64_t now, int64_t wait_ms, obj_job* job);
  // When overdue may have a request next (loop clock), or -1: none queued, or the next
  // word comes from the worker itself.
  int64_t next_due(int64_t wait_ms);
  // True while a handler runs.
  bool running() const { return running_.load() != 0; }
  // Held while a handler runs: the halt takes it before its close hooks.
  std::mutex& handler_lock() { return handler_lock_; }

  // util_send's route on the worker thread: the reply is kept for the loop.
  static bool capture(int sock, const void* bytes, size_t count, ssize_t* result);

 private:
  void serve();

  std::mutex lock_;
  std::condition_variable queued_;
  bool stalled(int64_t now, int64_t wait_ms) const;  // under lock_

  std::deque<obj_job> queue_;    // under lock_
  std::vector<obj_job> done_;    // under lock_
  int64_t started_ = 0;          // under lock_: when the request running was taken
  int64_t last_took_ = 0;        // under lock_: how long the last request ran
  std::mutex handler_lock_;
  std::atomic<int> running_{0};
  int wake_fd_ = -1;
};

// The agent's worker. Never destroyed: its thread may still wait on its locks when a
// process that runs the agent in it (the request harness) ends.
obj_worker& kavond_objects();
