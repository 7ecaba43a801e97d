// The object worker: object requests (their rows named by the program) wait for the
// driver, so they run apart from the event loop, one at a time and in the order in which
// they became complete, while the loop serves every other request. The loop hands a
// connection over; the handler sends its reply on the connection itself (what the socket
// does not take at once stays queued on it), and the loop takes the connection back to
// finish its output and tear it down. A request that is still queued when its whole driver
// wait has passed is taken back unanswered, for the loop to answer it. A hand-over
// allocates nothing: the queues run through the connections themselves.
//
// Two ways to run them. Alone (from start), the worker's own thread waits for the queue:
// every object request then wakes it. Shared (from share, what a running agent does), the
// worker's thread becomes the loop's second thread: the loop thread that receives an object
// request while none runs keeps it and runs it itself, having handed the loop to the other
// thread (the leader/follower pattern), so the request's way to the driver begins without
// waiting for another thread to wake.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct kavond_conn;

// A queue of connections in arrival order, linked through kavond_conn::next_job.
class obj_queue {
 public:
  bool empty() const { return head_ == nullptr; }
  kavond_conn* front() const { return head_; }
  void push(kavond_conn* c);
  kavond_conn* pop();
  // Every connection, in order (linked through next_job), the queue left empty.
  kavond_conn* take_all();

 private:
  kavond_conn* head_ = nullptr;
  kavond_conn* tail_ = nullptr;
};

class obj_worker {
 public:
  // Starts the thread (signals stay blocked in it, as in every thread made after the
  // signal thread). False when it cannot be made.
  bool start();
  // Readable when finished requests wait for the loop; the loop reads it empty.
  int wake_fd() const { return wake_fd_; }
  void drain_wake();

  // Shares the running of the queue from now on: the worker's thread leaves its wait for
  // the queue and runs lead(arg) (the loop's turns, leader and follower), and the queue is
  // run by whichever thread pushes onto it while nobody runs it. Called before the first
  // request is pushed.
  void share(void (*lead)(void* arg), void* arg);
  // Hands c over; its driver wait ends at due (loop clock). True when the caller is to run
  // the queue itself (run_queue): shared, and nobody runs it.
  bool push(kavond_conn* c, int64_t due);
  // Runs the queued requests on the calling thread, one after another in their order, until
  // none is left (shared; after a push that returned true).
  void run_queue();
  // Where a connection goes once its handler has returned, before the loop is woken for it:
  // finish(ctx, c) either takes c (true: the connection is gone) or leaves it to finished().
  // Null (the default) leaves every connection to the loop.
  using finisher = bool (*)(void* ctx, kavond_conn* c);
  void set_finisher(finisher finish, void* ctx);
  // The connections whose handlers have returned, in order, linked through next_job;
  // null when none.
  kavond_conn* finished();
  // While the driver does not answer (the request running has waited wait_ms or more,
  // or the last one did): a request still queued whose due time is at or before now,
  // taken out of the queue; else null.
  kavond_conn* overdue(int64_t now, int64_t wait_ms);
  // When overdue may have a request next (loop clock), or -1: none queued, or the next
  // word comes from the worker itself.
  int64_t next_due(int64_t wait_ms);
  // True while a handler runs.
  bool running() const { return running_.load() != 0; }
  // Held while a handler runs: the halt takes it before its close hooks.
  std::mutex& handler_lock() { return handler_lock_; }
  // Held while the queues change: the halt takes it (after the handler lock) before it
  // tears down the connections, which the queues run through.
  std::mutex& queue_lock() { return lock_; }

 private:
  void serve();
  // Takes the next request to run, marking it running; null when none (under lock_).
  kavond_conn* take();
  // Runs c's handler, then hands it to the finisher or the loop (takes lock_).
  void run(kavond_conn* c);
  bool stalled(int64_t now, int64_t wait_ms) const;  // under lock_

  std::mutex lock_;
  std::condition_variable queued_;
  obj_queue queue_;          // under lock_
  obj_queue done_;           // under lock_
  int64_t started_ = 0;      // under lock_: when the request running was taken
  int64_t last_took_ = 0;    // under lock_: how long the last request ran
  std::mutex handler_lock_;
  finisher finish_ = nullptr;  // under handler_lock_, as finish_ctx_
  void* finish_ctx_ = nullptr;
  std::atomic<int> running_{0};
  void (*lead_)(void*) = nullptr;  // under lock_: shared, the worker's thread runs this
  void* lead_arg_ = nullptr;
  bool claimed_ = false;           // under lock_: shared, a thread runs the queue
  int wake_fd_ = -1;
};

// The agent's worker. Never destroyed: its thread may still wait on its locks when a
// process that runs the agent in it (the request harness) ends.
obj_worker& kavond_objects();
