// The poll loop of the driver side: frames read and answered, messages routed to owners and
// components, posts completed, delayed answers, control lines, and the bounds that keep a
// client that never reads or never posts from growing the driver without end.
#include "drvside/server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "fcmsg/fcmsg.h"
#include "fcmsg/fcmsg_trace.h"
#include "fcmsg/wire.h"

namespace drvside {
namespace {

// Bytes taken from a socket in one read.
constexpr size_t kReadChunk = 65536;
// Longest control line.
constexpr size_t kCtlLineMax = 65536;

// A listening socket on path. A socket file already there is replaced; with exclusive,
// only when nothing listens on it any more (EADDRINUSE otherwise).
int listen_unix(const std::string& path, bool exclusive) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    if (exclusive) {
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      if (probe >= 0) ::close(probe);
      if (live) {
        errno = EADDRINUSE;
        return -1;
      }
    }
    ::unlink(path.c_str());
  }
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(s, 64) != 0) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}

const char* code_name(uint32_t code) {
  switch (code) {
    case IMSG_IOC_REGISTER:
      return "REGISTER";
    case IMSG_IOC_DEREGISTER_FIRST:
      return "DEREGISTER_FIRST";
    case IMSG_IOC_DEREGISTER:
      return "DEREGISTER";
    case IMSG_IOC_SEND:
      return "SEND";
    case IMSG_IOC_SEND_BY_NAME:
      return "SEND_BY_NAME";
    case IMSG_IOC_POST:
      return "POST";
  }
  return "?";
}

std::string name_text(const char* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) n++;
  return std::string(p, n);
}

}  // namespace

drv_server::drv_server(drv_options opts)
    : opts_(std::move(opts)), start_(std::chrono::steady_clock::now()) {}

drv_server::~drv_server() {
  for (auto& [fd, c] : conns_) ::close(fd);
  if (lfd_ >= 0) {
    ::close(lfd_);
    ::unlink(opts_.socket_path.c_str());
  }
  if (ctl_fd_ >= 0) {
    ::close(ctl_fd_);
    ::unlink(opts_.ctl_path.c_str());
  }
  if (sig_fd_ >= 0) ::close(sig_fd_);
}

double drv_server::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

int64_t drv_server::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

void drv_server::trace(const char* fmt, ...) {
  if (!opts_.verbose) return;
  va_list ap;
  va_start(ap, fmt);
  std::fputs(opts_.name.c_str(), stdout);
  std::fputs(": ", stdout);
  std::vfprintf(stdout, fmt, ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(ap);
}

bool drv_server::start() {
  ::signal(SIGPIPE, SIG_IGN);
  lfd_ = listen_unix(opts_.socket_path, opts_.exclusive);
  if (lfd_ < 0) {
    if (errno == EADDRINUSE && opts_.exclusive)
      std::fprintf(stderr, "%s: %s: another driver is serving this socket\n", opts_.name.c_str(),
                   opts_.socket_path.c_str());
    else
      std::fprintf(stderr, "%s: %s: %s\n", opts_.name.c_str(), opts_.socket_path.c_str(),
                   std::strerror(errno));
    return false;
  }
  if (opts_.socket_mode && ::chmod(opts_.socket_path.c_str(), opts_.socket_mode) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", opts_.name.c_str(), opts_.socket_path.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (!opts_.ctl_path.empty()) {
    ctl_fd_ = listen_unix(opts_.ctl_path, false);
    if (ctl_fd_ < 0) {
      std::fprintf(stderr, "%s: %s: %s\n", opts_.name.c_str(), opts_.ctl_path.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sig_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  return true;
}

int drv_server::run() {
  if (opts_.ctl_path.empty())
    std::printf("%s: serving %s\n", opts_.name.c_str(), opts_.socket_path.c_str());
  else
    std::printf("%s: serving %s (control %s)\n", opts_.name.c_str(), opts_.socket_path.c_str(),
                opts_.ctl_path.c_str());
  std::fflush(stdout);
  for (;;) {
    int status = serve_once(-1);
    if (status >= 0) return status;
  }
}

std::string drv_server::control(const std::string&) {
  return "error: no control commands";
}

void drv_server::set_tick(int64_t interval_ms) {
  tick_ms_ = interval_ms;
  tick_due_ms_ = now_ms() + interval_ms;
}

int drv_server::serve_once(int max_wait_ms) {
  std::vector<pollfd>& fds = pollfds_;
  fds.clear();
  fds.push_back({lfd_, POLLIN, 0});
  fds.push_back({ctl_fd_, POLLIN, 0});
  fds.push_back({sig_fd_, POLLIN, 0});
  // A connection that has read its fill behind a waiting post is not read meanwhile.
  for (auto& [fd, c] : conns_)
    fds.push_back(
        {fd, short((c.in.size() < kConnInMax ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT)), 0});
  int timeout = max_wait_ms;
  if (!timers_.empty() || tick_ms_ > 0) {
    int64_t due = tick_ms_ > 0 ? tick_due_ms_ : timers_.front().due_ms;
    for (const drv_timer& t : timers_) due = std::min(due, t.due_ms);
    int64_t d = due - now_ms();
    int until = d < 0 ? 0 : int(std::min<int64_t>(d, 60000));
    if (timeout < 0 || until < timeout) timeout = until;
  }
  int n = ::poll(fds.data(), fds.size(), timeout);
  if (n < 0 && errno != EINTR) {
    std::fprintf(stderr, "%s: poll: %s\n", opts_.name.c_str(), std::strerror(errno));
    return 1;
  }
  fire_timers();
  if (tick_ms_ > 0 && now_ms() >= tick_due_ms_) {
    // The next tick counts from this one's end: a slow pass never runs them back to back.
    tick();
    tick_due_ms_ = now_ms() + tick_ms_;
  }
  settle();
  if (n <= 0) return -1;
  if (fds[2].revents) {
    signalfd_siginfo si;
    if (::read(sig_fd_, &si, sizeof(si)) > 0) {
      trace("signal %u, stopping", si.ssi_signo);
      return 0;
    }
  }
  if (fds[0].revents & POLLIN) accept_conn(lfd_, false);
  if (fds[1].revents & POLLIN) accept_conn(ctl_fd_, true);
  for (size_t i = 3; i < fds.size(); i++) {
    auto it = conns_.find(fds[i].fd);
    if (it == conns_.end()) continue;  // closed meanwhile
    if (fds[i].revents & POLLOUT) flush(it->second);
    if (!it->second.closing && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
      read_conn(it->second, fds[i].revents & (POLLHUP | POLLERR));
    settle();
  }
  return -1;
}

void drv_server::accept_conn(int lfd, bool ctl) {
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    drv_conn& c = conns_[fd];
    c.fd = fd;
    c.ctl = ctl;
  }
}

void drv_server::read_conn(drv_conn& c, bool hangup) {
  char buf[kReadChunk];
  while (c.in.size() < kConnInMax) {
    ssize_t r = ::recv(c.fd, buf, sizeof(buf), 0);
    if (r > 0) {
      c.in.append(buf, size_t(r));
      // A short read took all there was; a full buffer may have more behind it.
      if (size_t(r) < sizeof(buf)) break;
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (r < 0 && errno == EINTR) continue;
    close_conn(c.fd);
    return;
  }
  // A peer gone while its frames wait behind its post, more of them than are read ahead:
  // nothing will take their answers.
  if (hangup && c.parked && c.in.size() >= kConnInMax) {
    close_conn(c.fd);
    return;
  }
  process(c);
}

void drv_server::process(drv_conn& c) {
  size_t at = 0;  // bytes of c.in served; taken off once at the end
  if (c.ctl) {
    size_t nl;
    while (!c.closing && (nl = c.in.find('\n', at)) != std::string::npos) {
      std::string line = c.in.substr(at, nl - at);
      at = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string r = control(line);
      if (room_out(c, "control connection reads no replies")) c.out += r + "\n";
    }
    c.in.erase(0, at);
    if (!c.closing && c.in.size() > kCtlLineMax) {
      c.out += "error: line too long\n";
      c.close_after_write = true;
      c.in.clear();
    }
    flush(c);
    return;
  }
  // A parked post blocks its connection, as a control request blocks its caller.
  while (!c.parked && !c.closing && !c.close_after_write && frame(c, &at)) {
  }
  c.in.erase(0, at);
  flush(c);
}

void drv_server::flush(drv_conn& c) {
  if (c.closing) return;
  while (!c.out.empty()) {
    ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (w > 0) {
      c.out.erase(0, size_t(w));
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (w < 0 && errno == EINTR) continue;
    close_later(c);
    return;
  }
  if (c.close_after_write) close_later(c);
}

bool drv_server::room_out(drv_conn& c, const char* what) {
  if (c.closing) return false;
  if (c.out.size() <= kConnOutMax) return true;
  drop(c.fd, "%s (%zu bytes unread): connection dropped", what, c.out.size());
  return false;
}

void drv_server::reply(drv_conn& c, int32_t result, const void* arg, size_t len, const void* arg2,
                       size_t len2) {
  if (!room_out(c, "driver connection reads no answers")) return;
  char head[WIRE_HEAD_SIZE];
  wire_put_head(head, {uint32_t(result), uint32_t(len + len2)});
  c.out.append(head, sizeof(head));
  if (len) c.out.append(static_cast<const char*>(arg), len);
  if (len2) c.out.append(static_cast<const char*>(arg2), len2);
}

void drv_server::malformed(drv_conn& c, const std::string& why, bool fatal) {
  stats.malformed++;
  // Once a frame is malformed, the bytes behind it are seldom frames: a run of malformed
  // frames on one connection is reported in one line (and counted whole in the stats). The
  // frame that ends a connection is always reported.
  if (!c.malformed || fatal) {
    std::fprintf(stderr, "%s: malformed frame: %s\n", opts_.name.c_str(), why.c_str());
    std::fflush(stderr);
  }
  c.malformed = true;
  reply(c, -1);
  // Without a trustworthy length the frame boundaries are lost: end that connection.
  if (fatal) c.close_after_write = true;
}

bool drv_server::frame(drv_conn& c, size_t* at) {
  if (c.in.size() - *at < WIRE_HEAD_SIZE) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(c.in.data()) + *at;
  wire_head h = wire_get_head(p);
  uint32_t code = h.word, len = h.length;
  if (len > WIRE_MAX_ARG) {
    char why[96];
    std::snprintf(why, sizeof(why), "code 0x%08X with impossible length %u", code, len);
    *at = c.in.size();
    malformed(c, why, true);
    return false;
  }
  if (c.in.size() - *at < WIRE_HEAD_SIZE + size_t(len)) return false;
  // The argument is read in place: nothing below changes c.in.
  const uint8_t* arg = p + WIRE_HEAD_SIZE;
  *at += WIRE_HEAD_SIZE + size_t(len);
  stats.requests++;
  const uint64_t malformed_before = stats.malformed;
  switch (code) {
    case IMSG_IOC_REGISTER:
      on_register(c, arg, len);
      break;
    case IMSG_IOC_DEREGISTER_FIRST:
    case IMSG_IOC_DEREGISTER:
      on_deregister(c, code, arg, len);
      break;
    case IMSG_IOC_SEND:
    case IMSG_IOC_SEND_BY_NAME:
      on_send(c, code, arg, len);
      break;
    case IMSG_IOC_POST:
      on_post(c, arg, len);
      break;
    default: {
      char why[64];
      std::snprintf(why, sizeof(why), "unknown code 0x%08X", code);
      malformed(c, why, false);
    }
  }
  if (stats.malformed == malformed_before) c.malformed = false;
  return true;
}

void drv_server::on_register(drv_conn& c, const uint8_t* arg, size_t len) {
  if (len != sizeof(i_msg_handler_t)) {
    malformed(c, "register record of " + std::to_string(len) + " bytes", false);
    return;
  }
  stats.reg++;
  i_msg_handler_t rec;
  std::memcpy(&rec, arg, sizeof(rec));
  std::string name = name_text(rec.owner_name, sizeof(rec.owner_name));
  if (refuse > 0) {
    refuse--;
    trace("in  REGISTER %08X %s: refused", rec.owner_handle, name.c_str());
    reply(c, -1);
    return;
  }
  if (owners.count(rec.owner_handle)) {
    trace("in  REGISTER %08X %s: handle in use", rec.owner_handle, name.c_str());
    reply(c, -1);
    return;
  }
  drv_owner& o = owners[rec.owner_handle];
  o.name = name;
  o.reg_conn = c.fd;
  trace("in  REGISTER %08X %s", rec.owner_handle, name.c_str());
  reply(c, 0);
}

void drv_server::on_deregister(drv_conn& c, uint32_t code, const uint8_t* arg, size_t len) {
  if (len != 4) {
    malformed(c, "deregister argument of " + std::to_string(len) + " bytes", false);
    return;
  }
  stats.dereg++;
  uint32_t h = wire_get_u32(arg);
  auto it = owners.find(h);
  trace("in  %s %08X%s", code_name(code), h, it == owners.end() ? ": not registered" : "");
  if (it == owners.end()) {
    reply(c, -1);
    return;
  }
  // The owner's pending post completes without a message.
  if (it->second.post_conn >= 0) complete_post(it->second, h, Imsg_Buf_Not_Used, 0, nullptr);
  if (code == IMSG_IOC_DEREGISTER) owners.erase(it);
  reply(c, 0);
}

void drv_server::on_send(drv_conn& c, uint32_t code, const uint8_t* arg, size_t len) {
  if (len < IMSG_HDR_SIZE) {
    malformed(c, "message of " + std::to_string(len) + " bytes, shorter than its header", false);
    return;
  }
  user_msg_t h;
  std::memcpy(&h, arg, sizeof(h));
  size_t dlen = len - IMSG_HDR_SIZE;
  if ((h.data == 0 && dlen != 0) || (h.data != 0 && h.data_length != dlen)) {
    char why[96];
    std::snprintf(why, sizeof(why), "message 0x%08X: data_length %u but %zu data bytes", h.msg_num,
                  h.data_length, dlen);
    malformed(c, why, false);
    return;
  }
  stats.send++;
  stats.per_msg[h.msg_num]++;
  const uint8_t* data = arg + IMSG_HDR_SIZE;
  std::string dst = code == IMSG_IOC_SEND_BY_NAME
                        ? name_text(h.dst_handler_name, sizeof(h.dst_handler_name))
                        : [&] {
                            char b[16];
                            std::snprintf(b, sizeof(b), "%08X", h.dst_handle);
                            return std::string(b);
                          }();
  char nb[16];
  const char* mname = fm_trace_name(h.msg_num, nb, sizeof(nb));
  sent.push_front(
      {code, mname, h.msg_num, dst, h.src_handle, std::vector<uint8_t>(data, data + dlen)});
  if (sent.size() > kSentKept) sent.pop_back();
  trace("in  %s %s (0x%08X) src=%08X dst=%s len=%zu", code_name(code), mname, h.msg_num,
        h.src_handle, dst.c_str(), dlen);

  // Another owner as the destination: the driver passes the message on.
  uint32_t to = 0;
  if (code == IMSG_IOC_SEND) {
    to = h.dst_handle;
  } else {
    for (auto& [handle, o] : owners)
      if (o.name == dst) to = handle;
  }
  if (to || code == IMSG_IOC_SEND) {
    reply(c, 0);
    if (!to) return;
    if (!owners.count(to)) {
      trace("    no owner %08X: dropped", to);
      return;
    }
    deliver(to, {make_msg(to, h.msg_num, dlen ? data : nullptr, dlen), false});
    return;
  }

  drv_answer ans;
  std::string why;
  drv_verdict verdict = answer({code, dst, h.msg_num, h.src_handle, data, dlen}, &ans, &why);
  reply(c, verdict == drv_verdict::refused ? -1 : 0);
  if (verdict != drv_verdict::answer) {
    trace("    %s: %s", verdict == drv_verdict::refused ? "refused" : "no answer", why.c_str());
    return;
  }
  if (take_fault(drops, h.msg_num)) {
    trace("    answer dropped (fault)");
    return;
  }
  drv_queued q{make_msg(h.src_handle, ans.msg_num, ans.data.data(), ans.data.size()), false};
  size_t copies = take_fault(twice, h.msg_num) ? 2 : 1;
  if (auto delay = take_fault(delays, h.msg_num)) {
    if (timers_.size() + copies > kDelayedMax) {
      drop(c.fd, "%zu delayed answers wait: the requesting connection is dropped", timers_.size());
      return;
    }
    for (size_t i = 0; i < copies; i++)
      timers_.push_back({now_ms() + delay->delay_ms, h.src_handle, q});
    trace("    answer delayed %d ms", delay->delay_ms);
    return;
  }
  if (copies > 1) deliver(h.src_handle, q);
  deliver(h.src_handle, std::move(q));
}

std::vector<uint8_t> drv_server::make_msg(uint32_t owner, uint32_t msg_num, const uint8_t* data,
                                          size_t len) {
  std::vector<uint8_t> m(IMSG_HDR_SIZE + len, 0);
  user_msg_t h{};
  h.signature = IMSG_SIGNATURE;
  h.dst_handle = owner;
  h.msg_num = msg_num;
  h.data = data ? uint32_t(IMSG_HDR_SIZE) : 0;
  h.data_length = uint32_t(len);
  h.resp_length = uint32_t(len);
  std::memcpy(m.data(), &h, sizeof(h));
  if (len) std::memcpy(m.data() + IMSG_HDR_SIZE, data, len);
  return m;
}

void drv_server::deliver_to_all(uint32_t msg_num, const std::vector<uint8_t>& data,
                                bool short_report) {
  std::vector<uint32_t> handles;
  for (auto& [h, o] : owners) handles.push_back(h);
  for (uint32_t h : handles)
    deliver(h, {make_msg(h, msg_num, data.empty() ? nullptr : data.data(), data.size()),
                short_report});
}

void drv_server::deliver(uint32_t owner, drv_queued msg) {
  auto it = owners.find(owner);
  if (it == owners.end()) {
    trace("out to %08X: no such owner, dropped", owner);
    return;
  }
  drv_owner& o = it->second;
  if (o.queue.size() >= kOwnerQueueMax || o.queue_bytes + msg.bytes.size() > kOwnerQueueBytes) {
    drop(o.reg_conn, "owner %08X %s takes no messages (%zu waiting, %zu bytes): connection dropped",
         owner, o.name.c_str(), o.queue.size(), o.queue_bytes);
    return;
  }
  o.queue_bytes += msg.bytes.size();
  o.queue.push_back(std::move(msg));
  try_complete(owner);
}

void drv_server::on_post(drv_conn& c, const uint8_t* arg, size_t len) {
  if (len != sizeof(user_rcv_buf_t)) {
    malformed(c, "receive descriptor of " + std::to_string(len) + " bytes", false);
    return;
  }
  stats.post++;
  user_rcv_buf_t urb;
  std::memcpy(&urb, arg, sizeof(urb));
  auto it = owners.find(urb.owner_handle);
  if (it == owners.end() || it->second.post_conn >= 0) {
    // Nobody to receive for (or a post already waits): the post is not used.
    trace("in  POST %08X: %s", urb.owner_handle,
          it == owners.end() ? "not registered" : "a post already waits");
    urb.status = Imsg_Buf_Not_Used;
    reply(c, 0, &urb, sizeof(urb));
    return;
  }
  trace("in  POST %08X buffer=%u", urb.owner_handle, urb.buffer_length);
  it->second.post_conn = c.fd;
  it->second.post_buffer_length = urb.buffer_length;
  it->second.buffers.push_back(urb.buffer_length);
  if (it->second.buffers.size() > 8) it->second.buffers.pop_front();
  c.parked = true;
  try_complete(urb.owner_handle);
}

void drv_server::try_complete(uint32_t handle) {
  auto it = owners.find(handle);
  if (it == owners.end()) return;
  drv_owner& o = it->second;
  if (o.post_conn < 0 || o.queue.empty()) return;
  drv_queued& q = o.queue.front();
  uint32_t data_len = uint32_t(q.bytes.size() - IMSG_HDR_SIZE);
  if (q.bytes.size() > o.post_buffer_length) {
    // Nothing consumed: the next post receives the same message.
    complete_post(o, handle, Imsg_Buf_Too_Small, q.short_report ? data_len - 1 : data_len, nullptr);
    return;
  }
  std::vector<uint8_t> msg = std::move(q.bytes);
  o.queue.pop_front();
  o.queue_bytes -= msg.size();
  complete_post(o, handle, Imsg_Buf_Rcvd, data_len, &msg);
}

void drv_server::complete_post(drv_owner& o, uint32_t handle, uint32_t status, uint32_t valid,
                               const std::vector<uint8_t>* msg) {
  int fd = o.post_conn;
  o.post_conn = -1;
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  drv_conn& c = it->second;
  user_rcv_buf_t urb{};
  urb.owner_handle = handle;
  urb.buffer_length = o.post_buffer_length;
  urb.valid_length = valid;
  urb.status = status;
  if (msg) {
    user_msg_t h;
    std::memcpy(&h, msg->data(), sizeof(h));
    char nb[16];
    stats.answers++;
    trace("out %s (0x%08X) to %08X len=%u", fm_trace_name(h.msg_num, nb, sizeof(nb)), h.msg_num,
          handle, h.data_length);
  } else {
    trace("out POST %08X status=%u valid_length=%u", handle, status, valid);
  }
  reply(c, 0, &urb, sizeof(urb), msg ? msg->data() : nullptr, msg ? msg->size() : 0);
  c.parked = false;
  flush(c);
  // Frames that arrived behind the post are served next, by the loop.
  if (!c.in.empty() && !c.ready && !c.closing) {
    c.ready = true;
    ready_.push_back(fd);
  }
}

void drv_server::close_later(drv_conn& c) {
  if (c.closing) return;
  c.closing = true;
  closing_.push_back(c.fd);
}

void drv_server::drop(int fd, const char* fmt, ...) {
  auto it = conns_.find(fd);
  if (it == conns_.end() || it->second.closing) return;
  va_list ap;
  va_start(ap, fmt);
  std::fputs(opts_.name.c_str(), stderr);
  std::fputs(": ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  close_later(it->second);
}

void drv_server::settle() {
  for (;;) {
    if (!ready_.empty()) {
      int fd = ready_.front();
      ready_.pop_front();
      auto it = conns_.find(fd);
      if (it == conns_.end()) continue;
      it->second.ready = false;
      process(it->second);
    } else if (!closing_.empty()) {
      int fd = closing_.back();
      closing_.pop_back();
      close_conn(fd);
    } else {
      return;
    }
  }
}

void drv_server::close_conn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  ::close(fd);
  conns_.erase(it);
  // The driver forgets what was registered over a closed connection.
  for (auto o = owners.begin(); o != owners.end();) {
    if (o->second.post_conn == fd) o->second.post_conn = -1;
    if (o->second.reg_conn == fd) {
      trace("    connection closed: %08X %s forgotten", o->first, o->second.name.c_str());
      if (o->second.post_conn >= 0)
        complete_post(o->second, o->first, Imsg_Buf_Not_Used, 0, nullptr);
      o = owners.erase(o);
    } else {
      ++o;
    }
  }
}

void drv_server::fire_timers() {
  int64_t now = now_ms();
  std::vector<drv_timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due_ms <= now) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  for (drv_timer& t : due) deliver(t.owner, std::move(t.msg));
}

}  // namespace drvside
