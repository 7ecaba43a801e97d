// The open connections of the request server's event loop: each one's request buffer,
// phase and deadline, and its output: the bytes its reply has handed over and the
// socket has not yet taken, and the source of the pieces still to come. The loop owns
// the table; the object worker holds one connection at a time, which the loop leaves
// alone meanwhile. Handlers send with conn_send, which queues on a connection of the
// loop and sends plainly on any other socket.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/dispatch.h"

// The loop's clock: milliseconds that never jump with the time of day.
int64_t conn_now();
// How long a reply waits for its peer to take bytes: RecvTimeOut, or SendTimeOut where
// RecvTimeOut is 0 (no limit when that is 0 too).
int64_t conn_send_window_ms();

// Tears a socket down: half-close (unless that was done already), discard what is
// readable, close.
void conn_teardown(int fd, bool half_closed = false);

// A reply produced piece by piece as its connection drains (the file server's files,
// so that no file is held in memory whole). The loop asks for the next piece each
// time everything before it has been handed to the socket.
class conn_source {
 public:
  virtual ~conn_source() = default;
  // Hands the next piece to conn_send and returns true; or returns false having sent
  // nothing: the reply is complete, or a send failed (and was reported here).
  virtual bool next(int sock) = 0;
  // The loop could not deliver the last piece (errno tells why): unsent of its bytes
  // never left. Reports it as a failed send of that piece.
  virtual void failed(size_t unsent) = 0;
};

enum class conn_phase {
  receiving,  // accepted, its receive window open
  ready,      // request received, waiting for its turn
  queued,     // an object request, handed to the object worker
  sending,    // handled; its reply still going out
};

// One open connection: what it holds from its accept to its teardown.
struct kavond_conn {
  int fd = -1;
  std::unique_ptr<char[]> buf;  // request buffer, KAVOND_REQBUF bytes
  conn_phase phase = conn_phase::receiving;
  const req_entry* row = nullptr;  // the row that handled the request
  std::string out;                 // handed over, not yet taken by the socket
  size_t out_off = 0;
  std::unique_ptr<conn_source> src;
  bool failed = false;   // a send failed: nothing more goes out
  bool half_closed = false;  // the peer was told the end already (the object worker did)
  int error = 0;         // the system error of that send
  uint32_t polled = 0;   // epoll events registered, 0 = none
  bool yielded = false;  // its source gave up its turn: it goes on in the next one
  int64_t deadline = 0;
  std::multimap<int64_t, kavond_conn*>::iterator timer;
  bool timed = false;
  std::string peer;  // the peer's address bytes (IPv4 peers as 4 bytes), for its limit
  std::list<kavond_conn*>::iterator waiting;  // its place among those waiting for a request
  int64_t arrival = 0;  // loop clock when its request became complete
  // On the object worker's queues (worker.h): the next one, and the end of its driver wait.
  kavond_conn* next_job = nullptr;
  int64_t due = 0;

  size_t pending() const { return out.size() - out_off; }
};

// What pumping a connection's output came to.
enum class conn_output {
  done,     // everything went out: the connection can be torn down
  waiting,  // the socket takes no more for now
  yielded,  // everything so far went out; the source goes on in the next turn
  failed,   // a send failed (reported): tear down
};

class conn_table {
 public:
  conn_table() = default;
  conn_table(const conn_table&) = delete;
  conn_table& operator=(const conn_table&) = delete;
  ~conn_table();

  // The loop's epoll instance, which the table registers the connections with.
  void init(int epfd) { epfd_ = epfd; }
  kavond_conn* find(int fd) const;
  // A new connection on fd from the peer address peer; null when no request buffer can
  // be had.
  kavond_conn* add(int fd, const std::string& peer);
  // Tears the connection down (half-close, drain, close) and forgets it.
  void end(kavond_conn* c);
  // Forgets the connection and hands it over, its socket still open: the caller tears it
  // down (conn_teardown) without the table.
  std::unique_ptr<kavond_conn> forget(kavond_conn* c);
  // Every connection torn down (the halt).
  void end_all();
  size_t size() const { return count_; }
  // Open connections of one peer address.
  size_t of_peer(const std::string& peer) const;
  // The connection has received its request (or ended its window): it waits no more.
  void received(kavond_conn* c);
  // Connections still waiting for their request, and the one that has waited longest.
  size_t waiting() const { return waiting_.size(); }
  kavond_conn* longest_waiting() const { return waiting_.empty() ? nullptr : waiting_.front(); }

  // Registers the events wanted from fd (0: none).
  void watch(kavond_conn* c, uint32_t events);
  void set_deadline(kavond_conn* c, int64_t at);
  void clear_deadline(kavond_conn* c);
  // The earliest deadline, or -1 when none is set.
  int64_t first_deadline() const;
  // A connection whose deadline is at or before now, or null.
  kavond_conn* expired(int64_t now) const;

  // Hands the connection's queue to the socket and asks its source for more pieces,
  // at most a few per turn so that one fast reader does not hold the loop.
  conn_output pump(kavond_conn* c);
  // The reply could not be delivered (err): reported as its handler reports a failed send.
  void report(kavond_conn* c, int err);
  // The reports of the verbs (from the program's hooks).
  void set_reports(const req_report* reports) { reports_ = reports; }

  // From now on, conn_send on this thread queues on the connections of this table.
  void serve_on_this_thread();

 private:
  std::vector<std::unique_ptr<kavond_conn>> by_fd_;
  size_t count_ = 0;
  int epfd_ = -1;
  std::multimap<int64_t, kavond_conn*> timers_;
  const req_report* reports_ = nullptr;
  std::list<kavond_conn*> waiting_;  // in the order of their accepts
  std::map<std::string, size_t> peers_;
};

// The send of every handler. On a connection of the loop serving this thread, or on the
// connection handed to this thread (conn_handling), the bytes are queued behind what the
// connection still holds, tried at once when it holds nothing, and the count is reported;
// the loop hands them to the socket as it takes them. -1 (with errno) only when the
// connection has already failed. Any other socket: a plain send that never raises SIGPIPE.
ssize_t conn_send(int sock, const void* bytes, size_t count);

// Hands the rest of the reply on sock to src. On a connection of the loop the pieces
// follow as the socket drains, after the handler has returned; on any other socket
// they are sent here, one after the other.
void conn_stream(int sock, std::unique_ptr<conn_source> src);

// While one lives, its thread sends on c (a connection the loop has handed over) through
// conn_send, as the loop's own thread would.
class conn_handling {
 public:
  explicit conn_handling(kavond_conn* c);
  ~conn_handling();
  conn_handling(const conn_handling&) = delete;
  conn_handling& operator=(const conn_handling&) = delete;
};

// While one lives, what its thread sends to its socket with conn_send is appended to its
// text instead of being sent (the many-objects request composes its reply from the replies
// each object's handler sends). One at a time per thread.
class conn_capture {
 public:
  conn_capture(int sock, std::string& text);
  ~conn_capture();
  conn_capture(const conn_capture&) = delete;
  conn_capture& operator=(const conn_capture&) = delete;
};
