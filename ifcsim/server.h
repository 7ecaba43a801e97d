// ifcsim's device side: one poll loop that serves the driver socket (frames of the message
// library's control requests) and the control socket (text commands), routes messages
// between owners and the simulated components, and applies faults. Work that one request
// sets off for other connections (a post completed, a connection to close) is listed and
// done by the loop after that request, never from inside it, so no burst nests calls.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fcmsg/wire.h"
#include "ifcsim/topology.h"

namespace ifcsim {

// What one client can make ifcsim hold; a client that overruns a bound is dropped (its
// connection closed, with a line on standard error).
inline constexpr size_t kOwnerQueueMax = 65536;        // messages waiting for an owner's post
inline constexpr size_t kOwnerQueueBytes = 64u << 20;  // and their bytes
inline constexpr size_t kConnOutMax = 16u << 20;       // answers or replies left unread
inline constexpr size_t kDelayedMax = 65536;           // delayed answers, all owners together
// Frames read ahead on a connection whose post waits; beyond it the connection is not read
// until the post completes.
inline constexpr size_t kConnInMax = 2 * (WIRE_HEAD_SIZE + WIRE_MAX_ARG);

// The message number of the oversized test message ("big").
inline constexpr uint32_t IFCSIM_BIG_MSG = 0x7F000001;

// A fault that applies to the next count answers of a request (count < 0: always).
struct sim_fault {
  int count = 0;
  int delay_ms = 0;  // delay and late
};

struct sim_fcp_fault {
  uint32_t status = 0;
  int count = 0;
};

// A message waiting for an owner's post: header and data as on the wire.
struct sim_queued {
  std::vector<uint8_t> bytes;
  bool short_report = false;  // report one byte less than needed when too small
};

struct sim_owner {
  std::string name;
  int reg_conn = -1;   // connection the registration came over
  int post_conn = -1;  // connection whose post waits, or -1
  uint32_t post_buffer_length = 0;
  std::deque<sim_queued> queue;
  size_t queue_bytes = 0;
  std::deque<uint32_t> buffers;  // buffer lengths of the latest posts, newest last
};

struct sim_conn {
  int fd = -1;
  bool ctl = false;
  bool parked = false;  // a post waits for a message
  bool close_after_write = false;
  bool ready = false;    // listed: frames behind a completed post wait to be served
  bool closing = false;  // listed: closed when the current request is done
  std::string in, out;
};

struct sim_sent {
  uint32_t code;
  std::string name;  // message name, or the number in hex
  uint32_t msg_num;
  std::string dst;  // destination name, or the handle in hex
  uint32_t src;
  std::vector<uint8_t> data;
};

struct sim_timer {
  int64_t due_ms;
  uint32_t owner;
  sim_queued msg;
};

struct sim_stats {
  uint64_t requests = 0, reg = 0, dereg = 0, send = 0, post = 0, malformed = 0, answers = 0;
  std::map<uint32_t, uint64_t> per_msg;  // sends per message number
};

class sim_server {
 public:
  sim_server(std::string socket_path, sim_topology topo, bool verbose);
  ~sim_server();
  // Listens; false (with a message on stderr) when a socket cannot be made.
  bool start();
  // Serves until SIGINT or SIGTERM; returns the exit status.
  int run();
  // One pass of the loop run() repeats: waits at most max_wait_ms (-1: until something is
  // ready or a timer is due) and serves what is ready. -1, or the exit status once the loop
  // is to end (a stop signal, a failed poll).
  int serve_once(int max_wait_ms);
  // Runs one control command line and returns its reply line (without line end).
  std::string control(const std::string& line);

  // ---- used by the control commands ----
  sim_topology topo;
  sim_stats stats;
  std::deque<sim_sent> sent;  // newest first, at most kSentKept
  std::map<uint32_t, sim_fault> drops, delays, twice;
  std::map<uint32_t, sim_fcp_fault> fcp_faults;
  int refuse = 0;
  bool echo = true;  // answers carry the request's id and keys back (echo off: zero)
  std::map<uint32_t, sim_owner> owners;
  static constexpr size_t kSentKept = 64;

  double seconds() const;
  // Queues a message for an owner (delivered to its post when one waits).
  void deliver(uint32_t owner, sim_queued msg);
  // A message made by the driver itself for owner.
  static std::vector<uint8_t> make_msg(uint32_t owner, uint32_t msg_num, const uint8_t* data,
                                       size_t len);

 private:
  void accept_conn(int lfd, bool ctl);
  void read_conn(sim_conn& c, bool hangup);
  void process(sim_conn& c);
  // One frame from c.in at *at (moved past it); false when more bytes are needed.
  bool frame(sim_conn& c, size_t* at);
  // The answer frame: result, then the argument in up to two pieces.
  void reply(sim_conn& c, int32_t result, const void* arg = nullptr, size_t len = 0,
             const void* arg2 = nullptr, size_t len2 = 0);
  // False (and c dropped) when c has left more than kConnOutMax bytes unread.
  bool room_out(sim_conn& c, const char* what);
  void malformed(sim_conn& c, const std::string& why, bool fatal);
  void on_register(sim_conn& c, const uint8_t* arg, size_t len);
  void on_deregister(sim_conn& c, uint32_t code, const uint8_t* arg, size_t len);
  void on_send(sim_conn& c, uint32_t code, const uint8_t* arg, size_t len);
  void on_post(sim_conn& c, const uint8_t* arg, size_t len);
  void try_complete(uint32_t owner);
  void complete_post(sim_owner& o, uint32_t handle, uint32_t status, uint32_t valid,
                     const std::vector<uint8_t>* msg);
  void close_conn(int fd);
  void close_later(sim_conn& c);
  void drop(int fd, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Serves the connections listed ready and closes those listed closing, until none is.
  void settle();
  void flush(sim_conn& c);
  void fire_timers();
  int64_t now_ms() const;
  void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  std::string path_, ctl_path_;
  bool verbose_;
  int lfd_ = -1, ctl_fd_ = -1, sig_fd_ = -1;
  std::map<int, sim_conn> conns_;
  std::deque<int> ready_;
  std::vector<int> closing_;
  std::vector<pollfd> pollfds_;
  std::vector<sim_timer> timers_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ifcsim
