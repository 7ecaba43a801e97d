// Back half of the message library over the driver's socket: one shared connection, behind a
// lock, for registrations, deregistrations and sends, and one connection per receive thread
// for its posts. Frames are written whole where the socket takes them and answers are read
// in as few calls as they arrive in; the answers of sends are not waited for, but read a batch
// at a time, or all at once before another request's own answer. Only the posts wait as long
// as the driver holds them: every other request on the shared connection is answered within
// the driver wait or the connection is lost, and the transmit thread never waits for the socket
// while it holds the connection's lock.
#include "imsg_lib/imsg_lib_dev.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fcmsg/wire.h"

namespace {

// The shared connection for every request but the posts; one request at a time.
std::mutex dev_mutex;
std::atomic<int> fd{-1};
bool dev_broken = false;
std::atomic<bool> dev_lost{false};
std::atomic<bool> dev_closing{false};  // imsg_dev_shutdown: breakage from here on is no loss

// The shared connection failed: no further request goes over it, and the transmit thread,
// should it wait for the socket, is woken. Under dev_mutex.
void mark_broken(const char* cause = "connection closed or failed") {
  if (fd < 0) return;  // not open: nothing was lost
  if (!dev_broken) ::shutdown(fd, SHUT_RDWR);
  dev_broken = true;
  imsg_dev_lost(cause);
}

// The driver let the wait for it pass: it is taken as lost as well.
void mark_silent() {
  char cause[64];
  std::snprintf(cause, sizeof(cause), "no answer within %d ms", IMSG_DEV_WAIT_MS);
  mark_broken(cause);
}

// A request that failed on the shared connection: silent when its deadline has passed.
void mark_failed(imsg_deadline until) {
  if (imsg_clock::now() >= until)
    mark_silent();
  else
    mark_broken();
}

// Waits in poll until s is ready for events: false when the deadline passes (IMSG_NO_WAIT: at
// once) or the wait fails. Readiness includes a hang-up or an error, which the next call
// on the socket reports.
bool wait_ready(int s, short events, imsg_deadline until) {
  pollfd p{s, events, 0};
  for (;;) {
    int ms = -1;
    if (until != IMSG_NO_DEADLINE) {
      const imsg_deadline now = imsg_clock::now();
      if (until <= now) return false;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ms = int(std::min<decltype(left)>(left, INT_MAX));
    }
    int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Writes the pieces with one call where the socket takes them, so the driver sees each
// frame whole; partial writes continue piece by piece. iov and cnt are moved past what was
// written. With IMSG_NO_WAIT it stops where the socket would block (cnt then says what is left);
// else it waits for the socket until the deadline. False when the connection is broken or
// the deadline passed.
bool write_pieces(int s, iovec*& iov, int& cnt, imsg_deadline until) {
  while (cnt > 0) {
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = size_t(cnt);
    ssize_t w = ::sendmsg(s, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (until == IMSG_NO_WAIT) return true;
      if (!wait_ready(s, POLLOUT, until)) return false;
      continue;
    }
    if (w <= 0) return false;
    size_t done = size_t(w);
    while (cnt > 0 && done >= iov->iov_len) done -= iov->iov_len, iov++, cnt--;
    if (cnt > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}
bool write_iov(int s, iovec* iov, int cnt, imsg_deadline until) {
  return write_pieces(s, iov, cnt, until);
}

size_t iov_bytes(const iovec* iov, int cnt) {
  size_t n = 0;
  for (int i = 0; i < cnt; i++) n += iov[i].iov_len;
  return n;
}

// Waits for the answer in poll: a reader blocked in recv is also woken each time the
// driver takes bytes off the connection, a poller only when something arrives.
bool wait_readable(int s, imsg_deadline until) {
  return wait_ready(s, POLLIN, until);
}

// Reads n bytes, waiting for them until the deadline (IMSG_NO_DEADLINE: as long as it takes).
bool read_all(int s, void* p, size_t n, imsg_deadline until) {
  const int flags = until == IMSG_NO_DEADLINE ? 0 : MSG_DONTWAIT;
  uint8_t* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t r = ::recv(s, b, n, flags);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && flags && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_readable(s, until)) return false;
      continue;
    }
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

// Reads and drops n bytes.
bool drop_bytes(int s, size_t n, imsg_deadline until) {
  uint8_t sink[512];
  for (size_t k; n > 0; n -= k) {
    k = std::min(n, sizeof(sink));
    if (!read_all(s, sink, k, until)) return false;
  }
  return true;
}

// Sends do not wait for their answers: the driver has taken the message once the frame
// is written, and their result is not used. Their answers stay on the connection until a
// few have gathered (one read then takes them all) or until another request needs its own
// answer, which is the next one after them. Guarded by dev_mutex.
uint32_t pending_answers = 0;
constexpr uint32_t kAnswersGathered = 32;
// Where the reader stands inside the answer it is reading.
uint8_t ans_head[WIRE_HEAD_SIZE];
size_t ans_head_got = 0;
uint32_t ans_left = 0;  // argument bytes of that answer still to drop

// Takes n bytes of answers of earlier sends; false when they are not answers to them.
bool absorb_answers(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (ans_head_got < sizeof(ans_head)) {
      size_t k = std::min(sizeof(ans_head) - ans_head_got, n);
      std::memcpy(ans_head + ans_head_got, p, k);
      ans_head_got += k, p += k, n -= k;
      if (ans_head_got < sizeof(ans_head)) break;
      // Answers longer than the wire allows are taken as a broken driver.
      ans_left = wire_get_head(ans_head).length;
      if (ans_left > WIRE_MAX_ARG) return false;
    } else {
      size_t k = std::min(size_t(ans_left), n);
      ans_left -= uint32_t(k), p += k, n -= k;
    }
    if (ans_head_got == sizeof(ans_head) && ans_left == 0) {
      // An answer beyond the frames sent: the driver broke the protocol.
      if (pending_answers == 0) return false;
      pending_answers--;
      ans_head_got = 0;
    }
  }
  return true;
}

// Reads the answers of earlier sends: those already there (IMSG_NO_WAIT), else all of them,
// waiting until the deadline. Whatever the connection holds belongs to them: no other
// request is in flight meanwhile.
bool drain_answers(int s, imsg_deadline until) {
  uint8_t buf[512];
  while (pending_answers > 0) {
    ssize_t r = ::recv(s, buf, sizeof(buf), MSG_DONTWAIT);
    if (r > 0) {
      if (!absorb_answers(buf, size_t(r))) return false;
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (until == IMSG_NO_WAIT) return true;
    if (!wait_readable(s, until)) return false;
  }
  return true;
}

// The bytes of a frame that a send without waiting could not write: the next user of the
// shared connection writes them first, so no frame is ever interleaved with another; from
// unsent_at on. Guarded by dev_mutex.
std::string unsent;
size_t unsent_at = 0;

// Keeps what is left of a frame (the pieces iov, cnt) for the next writer.
void keep_unsent(const iovec* iov, int cnt) {
  for (int i = 0; i < cnt; i++)
    unsent.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
}

// Writes what is left of earlier frames, the socket permitting (IMSG_NO_WAIT) or waiting for it
// until the deadline. Under dev_mutex; false when the connection is broken.
bool write_unsent(imsg_deadline until) {
  if (unsent_at == unsent.size()) return true;
  iovec iov{unsent.data() + unsent_at, unsent.size() - unsent_at};
  iovec* p = &iov;
  int cnt = 1;
  if (!write_pieces(fd, p, cnt, until)) return false;
  unsent_at = cnt ? unsent.size() - p->iov_len : unsent.size();
  if (unsent_at == unsent.size()) unsent.clear(), unsent_at = 0;
  return true;
}

// The connection is usable for the next frame: open, not broken, and the rest of an earlier
// frame written before the deadline. Under dev_mutex.
bool shared_ready(imsg_deadline until) {
  if (fd < 0 || dev_broken) return false;
  return write_unsent(until) && unsent.empty();
}

// The transmit thread's way to the same: it waits for the socket as long as the driver takes
// (as a post does), but without the lock, so that a registration coming meanwhile is held up
// by nothing but its own deadline (it writes the rest itself, or gives the connection up).
// Under dev_mutex, held by hold; false when the connection is broken.
bool shared_ready_yielding(std::unique_lock<std::mutex>& hold) {
  for (;;) {
    if (fd < 0 || dev_broken || !write_unsent(IMSG_NO_WAIT)) return false;
    if (unsent.empty()) return true;
    const int s = fd;  // stays open: the library closes it only after the transmit thread ended
    hold.unlock();
    wait_ready(s, POLLOUT, IMSG_NO_DEADLINE);  // a hang-up also wakes it; the write then fails
    hold.lock();
  }
}

// A request on the shared connection, answered within the driver wait; false when the
// device is gone or silent (the connection is then lost).
bool shared_call(uint32_t code, const void* arg, size_t len, const void* arg2, size_t len2,
                 int32_t* result) {
  std::lock_guard<std::mutex> lock(dev_mutex);
  const imsg_deadline until = imsg_clock::now() + std::chrono::milliseconds(IMSG_DEV_WAIT_MS);
  size_t got = 0;
  if (!shared_ready(until) || !drain_answers(fd, until) ||
      !imsg_dev_call(fd, code, arg, len, arg2, len2, nullptr, 0, result, &got, until)) {
    mark_failed(until);
    return false;
  }
  return true;
}

// The frame of a send: head, the header as on the wire, the data area.
struct send_frame {
  uint8_t head[WIRE_HEAD_SIZE];
  user_msg_t wire;
  iovec iov[3];
  int cnt;

  explicit send_frame(const user_msg_t* msg) : wire(*msg) {
    size_t len = msg->data ? msg->data_length : 0;
    wire.next = 0;
    wire.data = len ? uint32_t(IMSG_HDR_SIZE) : 0;
    uint32_t code = wire.dst_handle ? IMSG_IOC_SEND : IMSG_IOC_SEND_BY_NAME;
    wire_put_head(head, {code, uint32_t(sizeof(wire) + len)});
    const uint8_t* data = len ? reinterpret_cast<const uint8_t*>(msg) + msg->data : nullptr;
    iov[0] = {head, sizeof(head)};
    iov[1] = {&wire, sizeof(wire)};
    iov[2] = {const_cast<uint8_t*>(data), len};
    cnt = len ? 3 : 2;
  }
  send_frame(const send_frame&) = delete;  // iov points into the frame itself
  send_frame& operator=(const send_frame&) = delete;
};

// Before a send's frame: the answers of earlier sends once a batch has gathered.
bool take_gathered_answers() {
  return pending_answers < kAnswersGathered || drain_answers(fd, IMSG_NO_WAIT);
}

// A message block is one heap block (header and data area), released whole once the device
// has it.
void release_msg(user_msg_t* msg) {
  std::free(msg);
}

void report_dropped(const user_msg_t* msg) {
  std::printf("i_send_msg_bh: device not available, message 0x%08X dropped\n", msg->msg_num);
  std::fflush(stdout);
}

}  // namespace

const char* imsg_dev_path() {
  const char* p = std::getenv("IFC_DEVICE");
  return p && *p ? p : "/dev/ifc";
}

int imsg_dev_connect() {
  const char* path = imsg_dev_path();
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(sa.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(sa.sun_path, path, std::strlen(path) + 1);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // A driver that accepts nothing (its backlog full) holds the connect: at most the driver
  // wait, after which the kernel gives up with EAGAIN.
  timeval wait{IMSG_DEV_WAIT_MS / 1000, IMSG_DEV_WAIT_MS % 1000 * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    int e = errno == EAGAIN ? ETIMEDOUT : errno;
    ::close(s);
    errno = e;
    return -1;
  }
  // The posts wait as long as the driver holds them; every other wait keeps its own deadline.
  timeval none{};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
  return s;
}

bool imsg_dev_call(int s, uint32_t code, const void* arg, size_t arg_len, const void* arg2,
                   size_t arg2_len, void* ans, size_t ans_len, int32_t* result, size_t* got,
                   imsg_deadline until) {
  uint8_t head[WIRE_HEAD_SIZE];
  wire_put_head(head, {code, uint32_t(arg_len + arg2_len)});
  iovec iov[3] = {
      {head, sizeof(head)}, {const_cast<void*>(arg), arg_len}, {const_cast<void*>(arg2), arg2_len}};
  if (!write_iov(s, iov, arg2_len ? 3 : arg_len ? 2 : 1, until)) return false;
  if (!wait_readable(s, until) || !read_all(s, head, sizeof(head), until)) return false;
  wire_head back = wire_get_head(head);
  *result = int32_t(back.word);
  uint32_t len = back.length;
  if (len > WIRE_MAX_ARG) return false;
  *got = len;
  size_t keep = len < ans_len ? len : ans_len;
  if (keep && !read_all(s, ans, keep, until)) return false;
  return drop_bytes(s, len - keep, until);
}

// The last opening failed: while the device stays away, later ones fail silently.
static bool init_failed = false;

int i_msg_init_bh() {
  int s = imsg_dev_connect();
  if (s < 0) {
    if (!init_failed) std::perror(imsg_dev_path());
    init_failed = true;
    return 0;
  }
  init_failed = false;
  std::lock_guard<std::mutex> lock(dev_mutex);
  fd = s;
  dev_broken = false;
  dev_lost = false;
  dev_closing = false;
  unsent.clear();
  unsent_at = 0;
  pending_answers = 0;
  ans_head_got = 0;
  ans_left = 0;
  return 1;
}

void i_msg_done_bh() {
  std::lock_guard<std::mutex> lock(dev_mutex);
  int s = fd.exchange(-1);
  if (s >= 0) ::close(s);
}

// Wakes a request that waits in the shared connection (used before the transmit thread is
// joined), without closing the descriptor under it.
void imsg_dev_shutdown() {
  // The lock may be held by the waiting request itself: shut down without it.
  dev_closing = true;
  int s = fd.load();
  if (s >= 0) ::shutdown(s, SHUT_RDWR);
}

void imsg_dev_lost(const char* cause) {
  if (dev_closing || dev_lost.exchange(true)) return;
  std::printf("%s: driver lost (%s)\n", imsg_dev_path(), cause);
  std::fflush(stdout);
}

bool imsg_dev_is_lost() {
  return dev_lost;
}

i_status_t i_register_msg_handler_bh(const i_msg_handler_t* rec) {
  i_msg_handler_t wire = *rec;
  wire.msg_handler = 0;
  wire.handler_lock = 0;
  wire.next = 0;
  int32_t result = -1;
  if (!shared_call(IMSG_IOC_REGISTER, &wire, sizeof(wire), nullptr, 0, &result) || result == -1) {
    std::printf("Error registering message handler %s\n", rec->owner_name);
    return iFail;
  }
  return iSuccess;
}

void i_deregister_msg_handler_bh(uint32_t owner_handle) {
  for (uint32_t code : {IMSG_IOC_DEREGISTER_FIRST, IMSG_IOC_DEREGISTER}) {
    uint8_t arg[sizeof(uint32_t)];
    wire_put_u32(arg, owner_handle);
    int32_t result = -1;
    if (!shared_call(code, arg, sizeof(arg), nullptr, 0, &result) || result == -1)
      std::printf("Error deregistering message handler %08x\n", owner_handle);
  }
}

void i_send_msg_bh(user_msg_t* msg) {
  send_frame f(msg);
  bool sent = false;
  {
    std::unique_lock<std::mutex> hold(dev_mutex);
    if (shared_ready_yielding(hold) && take_gathered_answers()) {
      iovec* iov = f.iov;
      int left = f.cnt;
      if (write_pieces(fd, iov, left, IMSG_NO_WAIT)) {
        // The frame is under way: what the socket did not take yet is written first by
        // whoever comes next, here or in a registration that comes while this waits.
        pending_answers++;
        keep_unsent(iov, left);
        sent = shared_ready_yielding(hold);
      }
    }
    if (!sent) mark_broken();
  }
  if (!sent) report_dropped(msg);
  release_msg(msg);
}

imsg_nowait_t i_send_msg_bh_nowait(user_msg_t* msg) {
  std::unique_lock<std::mutex> lock(dev_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !unsent.empty()) return IMSG_BUSY;
  send_frame f(msg);
  iovec* iov = f.iov;
  int left = f.cnt;
  const size_t frame_bytes = iov_bytes(iov, left);
  imsg_nowait_t outcome = IMSG_SENT;
  if (fd < 0 || dev_broken || !take_gathered_answers() ||
      !write_pieces(fd, iov, left, IMSG_NO_WAIT)) {
    mark_broken();
    lock.unlock();
    report_dropped(msg);
  } else if (iov_bytes(iov, left) == frame_bytes) {
    return IMSG_BUSY;  // the socket took nothing: the message is still the caller's
  } else {
    if (left > 0) {
      // The rest is kept; whoever uses the connection next writes it before anything else.
      keep_unsent(iov, left);
      outcome = IMSG_PART_SENT;
    }
    pending_answers++;
    lock.unlock();
  }
  release_msg(msg);
  return outcome;
}

void imsg_dev_flush() {
  std::unique_lock<std::mutex> hold(dev_mutex);
  if (fd >= 0 && !dev_broken && !shared_ready_yielding(hold)) mark_broken();
}

bool imsg_wait_readable(int s, imsg_deadline until) {
  return wait_readable(s, until);
}

bool imsg_post_give(int s, const user_rcv_buf_t* urb) {
  user_rcv_buf_t wire = *urb;
  wire.data = 0;
  uint8_t head[WIRE_HEAD_SIZE];
  wire_put_head(head, {IMSG_IOC_POST, uint32_t(sizeof(wire))});
  iovec out[2] = {{head, sizeof(head)}, {&wire, sizeof(wire)}};
  return write_iov(s, out, 2, IMSG_NO_DEADLINE);
}

bool imsg_post_rx_buf(int s, user_rcv_buf_t* urb, uint8_t* buf) {
  if (imsg_post_give(s, urb)) return imsg_post_take(s, urb, buf);
  urb->status = Imsg_Buf_Not_Used;
  return false;
}

bool imsg_post_take(int s, user_rcv_buf_t* urb, uint8_t* buf) {
  urb->status = Imsg_Buf_Not_Used;
  // The answer: the descriptor, then the message (header and data) in the buffer. One read
  // usually takes it whole; the pieces it leaves are read after it. Readers mostly come
  // when poll has seen the answer; one that finds nothing yet waits for it in poll.
  uint8_t head[WIRE_HEAD_SIZE];
  user_rcv_buf_t back{};
  iovec in[3] = {{head, sizeof(head)}, {&back, sizeof(back)}, {buf, urb->buffer_length}};
  msghdr mh{};
  mh.msg_iov = in;
  mh.msg_iovlen = 3;
  ssize_t r;
  while ((r = ::recvmsg(s, &mh, MSG_DONTWAIT)) < 0) {
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_readable(s, IMSG_NO_DEADLINE))
      return false;
  }
  if (r <= 0) return false;
  // The rest of an answer that has begun comes within the driver wait, or the driver is
  // taken as broken: a reader is never held by a frame left half-written.
  const imsg_deadline rest_by = imsg_clock::now() + std::chrono::milliseconds(IMSG_DEV_WAIT_MS);
  size_t got = size_t(r);
  if (got < WIRE_HEAD_SIZE && !read_all(s, head + got, WIRE_HEAD_SIZE - got, rest_by))
    return false;
  uint32_t len = wire_get_head(head).length;
  size_t arg = got < WIRE_HEAD_SIZE ? 0 : got - WIRE_HEAD_SIZE;  // argument bytes already read
  // Bytes behind the answer answer nothing: the post is the only request in flight here.
  if (len > WIRE_MAX_ARG || arg > len) return false;
  // No outcome written back: a refused post (its bytes are dropped); not used.
  if (len < sizeof(back)) return drop_bytes(s, len - arg, rest_by);
  if (arg < sizeof(back) &&
      !read_all(s, reinterpret_cast<uint8_t*>(&back) + arg, sizeof(back) - arg, rest_by))
    return false;
  size_t msg_len = len - sizeof(back);
  size_t in_buf = arg > sizeof(back) ? arg - sizeof(back) : 0;
  size_t keep = msg_len < urb->buffer_length ? msg_len : urb->buffer_length;
  if (in_buf < keep && !read_all(s, buf + in_buf, keep - in_buf, rest_by)) return false;
  if (!drop_bytes(s, msg_len - keep, rest_by)) return false;
  urb->valid_length = back.valid_length;
  urb->status = back.status;
  switch (back.status) {
    case Imsg_Buf_Rcvd:
    case Imsg_Buf_Too_Small:
    case Imsg_Buf_Not_Used:
    case Imsg_Buf_Empty:
      break;
    default:
      // An outcome no driver gives carries no message, as a refused post does; the
      // receive thread would hand the buffer on unchecked otherwise.
      urb->status = Imsg_Buf_Not_Used;
      return true;
  }
  if (back.status == Imsg_Buf_Rcvd) {
    // A delivered message must hold at least its header; its data stays inside the buffer.
    user_msg_t* m = reinterpret_cast<user_msg_t*>(buf);
    if (keep < IMSG_HDR_SIZE) {
      urb->status = Imsg_Buf_Not_Used;
      return true;
    }
    m->next = 0;
    if (m->data) {
      m->data = uint32_t(IMSG_HDR_SIZE);
      if (m->data_length > keep - IMSG_HDR_SIZE) m->data_length = uint32_t(keep - IMSG_HDR_SIZE);
    }
  }
  return true;
}
