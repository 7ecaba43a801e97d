// The driver's side of the control-device protocol: one poll loop that serves the driver
// socket (frames of the message library's control requests) and, where the driver has one,
// a control socket of text commands; it keeps the registrations and owner queues, routes
// messages between owners, completes posts and applies the answer faults. What answers a
// message sent to one of the driver's components is the driver's own (drv_server::answer):
// ifcsim answers from its simulated topology, kavfcd from the kernel. Work that one request
// sets off for other connections (a post completed, a connection to close) is listed and
// done by the loop after that request, never from inside it, so no burst nests calls.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fcmsg/wire.h"

namespace drvside {

// What one client can make the driver hold; a client that overruns a bound is dropped (its
// connection closed, with a line on standard error).
inline constexpr size_t kOwnerQueueMax = 65536;        // messages waiting for an owner's post
inline constexpr size_t kOwnerQueueBytes = 64u << 20;  // and their bytes
inline constexpr size_t kConnOutMax = 16u << 20;       // answers or replies left unread
inline constexpr size_t kDelayedMax = 65536;           // delayed answers, all owners together
// Frames read ahead on a connection whose post waits; beyond it the connection is not read
// until the post completes.
inline constexpr size_t kConnInMax = 2 * (WIRE_HEAD_SIZE + WIRE_MAX_ARG);

// A fault that applies to the next count answers of a request (count < 0: always).
struct drv_fault {
  int count = 0;
  int delay_ms = 0;  // delay and late
};

// A fault with a count takes effect once more: the fault, or nothing when it is spent or
// absent.
template <class Fault>
std::optional<Fault> take_fault(std::map<uint32_t, Fault>& m, uint32_t key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.count == 0) return std::nullopt;
  Fault f = it->second;
  if (it->second.count > 0 && --it->second.count == 0) m.erase(it);
  return f;
}

// A message waiting for an owner's post: header and data as on the wire.
struct drv_queued {
  std::vector<uint8_t> bytes;
  bool short_report = false;  // report one byte less than needed when too small
};

struct drv_owner {
  std::string name;
  int reg_conn = -1;   // connection the registration came over
  int post_conn = -1;  // connection whose post waits, or -1
  uint32_t post_buffer_length = 0;
  std::deque<drv_queued> queue;
  size_t queue_bytes = 0;
  std::deque<uint32_t> buffers;  // buffer lengths of the latest posts, newest last
};

struct drv_conn {
  int fd = -1;
  bool ctl = false;
  bool parked = false;  // a post waits for a message
  bool close_after_write = false;
  bool malformed = false;  // the last frame was malformed (a run of them is reported once)
  bool ready = false;    // listed: frames behind a completed post wait to be served
  bool closing = false;  // listed: closed when the current request is done
  std::string in, out;
};

struct drv_sent {
  uint32_t code;
  std::string name;  // message name, or the number in hex
  uint32_t msg_num;
  std::string dst;  // destination name, or the handle in hex
  uint32_t src;
  std::vector<uint8_t> data;
};

struct drv_timer {
  int64_t due_ms;
  uint32_t owner;
  drv_queued msg;
};

struct drv_stats {
  uint64_t requests = 0, reg = 0, dereg = 0, send = 0, post = 0, malformed = 0, answers = 0;
  std::map<uint32_t, uint64_t> per_msg;  // sends per message number
};

// A request sent to one of the driver's components (not to another owner).
struct drv_request {
  uint32_t code;     // IMSG_IOC_SEND or IMSG_IOC_SEND_BY_NAME
  std::string dst;   // destination name, or the handle in hex
  uint32_t msg_num;
  uint32_t src;      // the sender's handle: the answer goes there
  const uint8_t* data;
  size_t len;
};

struct drv_answer {
  uint32_t msg_num = 0;
  std::vector<uint8_t> data;  // the answer's data area
};

// What the driver makes of a request to one of its components.
enum class drv_verdict {
  answer,   // the answer goes to the sender (faults permitting)
  silent,   // no component answers: the send succeeds, nothing comes back
  refused,  // the send itself is refused (result -1), nothing comes back
};

// How a driver is set up around the protocol.
struct drv_options {
  std::string name;         // program name: prefix of every line it writes
  std::string socket_path;  // the driver socket
  std::string ctl_path;     // the control socket; empty: none
  bool verbose = false;     // trace every request on standard output
  // Refuse a socket path on which another driver still listens (otherwise a socket file
  // left there is replaced, as ifcsim always does).
  bool exclusive = false;
  mode_t socket_mode = 0;  // chmod of the driver socket; 0: as made
};

class drv_server {
 public:
  explicit drv_server(drv_options opts);
  virtual ~drv_server();
  drv_server(const drv_server&) = delete;
  drv_server& operator=(const drv_server&) = delete;
  // Listens; false (with a message on stderr) when a socket cannot be made.
  bool start();
  // Serves until SIGINT or SIGTERM; returns the exit status.
  int run();
  // One pass of the loop run() repeats: waits at most max_wait_ms (-1: until something is
  // ready or a timer is due) and serves what is ready. -1, or the exit status once the loop
  // is to end (a stop signal, a failed poll).
  int serve_once(int max_wait_ms);
  // Runs one control command line and returns its reply line (without line end).
  virtual std::string control(const std::string& line);

  // ---- what the driver's own parts use ----
  drv_stats stats;
  std::deque<drv_sent> sent;  // newest first, at most kSentKept
  std::map<uint32_t, drv_fault> drops, delays, twice;
  int refuse = 0;
  std::map<uint32_t, drv_owner> owners;
  static constexpr size_t kSentKept = 64;

  double seconds() const;
  // Queues a message for an owner (delivered to its post when one waits).
  void deliver(uint32_t owner, drv_queued msg);
  // A message made by the driver itself, queued for every registered owner.
  void deliver_to_all(uint32_t msg_num, const std::vector<uint8_t>& data, bool short_report);
  // A message made by the driver itself for owner.
  static std::vector<uint8_t> make_msg(uint32_t owner, uint32_t msg_num, const uint8_t* data,
                                       size_t len);
  // Calls tick() every interval_ms from now on (0: never).
  void set_tick(int64_t interval_ms);

 protected:
  // Answers a request to one of the driver's components; without an answer, *why says why
  // (for the trace) and the sender gets nothing.
  virtual drv_verdict answer(const drv_request& rq, drv_answer* out, std::string* why) = 0;
  // Periodic work of the driver (set_tick).
  virtual void tick() {}
  void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const std::string& name() const { return opts_.name; }

 private:
  void accept_conn(int lfd, bool ctl);
  void read_conn(drv_conn& c, bool hangup);
  void process(drv_conn& c);
  // One frame from c.in at *at (moved past it); false when more bytes are needed.
  bool frame(drv_conn& c, size_t* at);
  // The answer frame: result, then the argument in up to two pieces.
  void reply(drv_conn& c, int32_t result, const void* arg = nullptr, size_t len = 0,
             const void* arg2 = nullptr, size_t len2 = 0);
  // False (and c dropped) when c has left more than kConnOutMax bytes unread.
  bool room_out(drv_conn& c, const char* what);
  void malformed(drv_conn& c, const std::string& why, bool fatal);
  void on_register(drv_conn& c, const uint8_t* arg, size_t len);
  void on_deregister(drv_conn& c, uint32_t code, const uint8_t* arg, size_t len);
  void on_send(drv_conn& c, uint32_t code, const uint8_t* arg, size_t len);
  void on_post(drv_conn& c, const uint8_t* arg, size_t len);
  void try_complete(uint32_t owner);
  void complete_post(drv_owner& o, uint32_t handle, uint32_t status, uint32_t valid,
                     const std::vector<uint8_t>* msg);
  void close_conn(int fd);
  void close_later(drv_conn& c);
  void drop(int fd, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Serves the connections listed ready and closes those listed closing, until none is.
  void settle();
  void flush(drv_conn& c);
  void fire_timers();
  int64_t now_ms() const;
  int listen_on(const std::string& path, bool exclusive);

  drv_options opts_;
  int lfd_ = -1, ctl_fd_ = -1, sig_fd_ = -1;
  std::map<int, drv_conn> conns_;
  std::deque<int> ready_;
  std::vector<int> closing_;
  std::vector<pollfd> pollfds_;
  std::vector<drv_timer> timers_;
  int64_t tick_ms_ = 0, tick_due_ms_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace drvside
