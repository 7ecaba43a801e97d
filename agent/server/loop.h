// The request server's event loop: one epoll instance, turned by one thread at a time,
// owns the listening socket and every open connection (each one's receive window, its
// request, its reply as the socket takes it), the queue of complete requests and the pause
// of the accepts. Requests are dispatched by the table in the order in which they became
// complete: object requests, which may wait for the driver, one at a time apart from the
// turns (worker.h), every other one in the turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/server/conn.h"
#include "agent/server/dispatch.h"

constexpr int KAVOND_MAXCONN = 512;  // open connections; then the kernel's backlog holds the rest
constexpr int KAVOND_BACKLOG = 511;  // listening backlog: a burst of clients waits there

// The table being served (set by the loop; empty before), ended by a row whose verb is
// null, and the requests that began with no verb of it.
extern const req_entry* kavonds;
extern uint32_t invmsgs;

// The loop's progress markers (SIGUSR1 prints them as MAIN_STATE).
enum main_state : int {
  MAIN_WAITING = 0,   // waiting for connections and events
  MAIN_ACCEPTED = 1,  // a connection accepted, its receive window opened (waiting for it)
  MAIN_RECEIVED = 2,  // a request received and terminated
  MAIN_HANDLER = 3,   // its handler running
  MAIN_RETURNED = 4,  // the handler returned
  MAIN_CLOSING = 5,   // a connection being closed
};

// Cuts text at its first CR or LF; returns the remaining length.
int strterm(char* text);

class kavond_loop {
 public:
  // Serves table (see dispatch.h) with the program's hooks.
  kavond_loop(const req_entry* table, const kavond_hooks& hooks);
  ~kavond_loop();
  kavond_loop(const kavond_loop&) = delete;
  kavond_loop& operator=(const kavond_loop&) = delete;

  // Takes over the listening socket lfd (made non-blocking here) and starts the object
  // worker when the hooks name object verbs (without it, for want of a descriptor or a
  // thread, object requests are handled on the loop). False when no epoll instance can
  // be had.
  bool open(int lfd);
  // One turn: waits at most max_wait_ms (-1: until an event or a deadline) and serves
  // what is ready. -1 while serving; 0 once the loop has ended (a halt, or an accept error
  // that cannot pass). Takes the loop's lock except while it waits.
  int serve_once(int max_wait_ms);
  // Turns until the loop ends. With the object worker, the loop has two threads from here
  // on, this one and the worker's: one leads (turns the loop) while the other runs object
  // requests or waits to lead (see worker.h).
  void run();

  // Held by the loop except while it waits for events: the halt takes it so that the close
  // hooks never run under a handler's feet and the connections are its own to tear down.
  std::mutex& lock() { return lock_; }
  // Every connection torn down (under the lock).
  void end_connections() { conns_.end_all(); }
  // The listening socket torn down; true when it was open.
  bool end_listening();
  int listening() const { return listen_fd_.load(); }
  int state() const { return state_.load(); }
  // Connections closed at their accept for their peer's limit, and closed while waiting
  // for their request to make room in a full table.
  uint32_t peer_refused() const { return peer_refused_.load(); }
  uint32_t idle_evicted() const { return idle_evicted_.load(); }
  size_t open_connections() const { return conns_.size(); }

 private:
  void watch_listen();
  void end(kavond_conn* c);
  void received(kavond_conn* c, int n, int err, bool ready_seen);
  void receive(kavond_conn* c, bool ready_seen);
  void open_conn(int fd, const std::string& peer);
  void accept_one();
  void output(kavond_conn* c);
  void resume();
  void handled(kavond_conn* c);
  bool object_verb(const req_entry* row) const;
  void dispatch(kavond_conn* c);
  void objects_done();
  static bool finish_on_worker(void* self, kavond_conn* c);
  void objects_overdue(int64_t now);
  void expire(kavond_conn* c);
  int wait_ms() const;
  void lead();
  static void lead_from_worker(void* self);

  const req_entry* table_;
  kavond_hooks hooks_;
  std::mutex lock_;
  int epfd_ = -1;
  std::atomic<int> listen_fd_{-1};
  bool listen_polled_ = false;
  int64_t accept_paused_until_ = 0;  // loop clock; 0 = accepting
  bool ended_ = false;               // an accept error that cannot pass
  conn_table conns_;
  // Complete requests, in the order in which they became complete.
  std::deque<kavond_conn*> ready_;
  // Connections whose replies gave up their turn, by descriptor (one may end meanwhile).
  std::vector<int> yielded_;
  bool objects_on_worker_ = false;  // the object worker runs
  // Held by the thread that turns the loop (run): the other one waits for it.
  std::mutex lead_;
  // An object request of this turn is the leading thread's to run once it lets the lead go.
  bool run_objects_ = false;
  std::atomic<int> state_{MAIN_WAITING};
  std::atomic<uint32_t> peer_refused_{0};
  std::atomic<uint32_t> idle_evicted_{0};
};
