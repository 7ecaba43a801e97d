// The driver stand-in: one thread accepts, one thread serves each connection with blocking
// reads; a post waits on the shared state until its owner has a message.
#include "fuzz/fuzz_driver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "fuzz/fuzz_env.h"
#include "imsg_lib/imsg_lib.h"
#include "imsg_lib/imsg_lib_dev.h"

namespace fuzz {

namespace {

constexpr uint8_t kWwn[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
constexpr char kText[] = "stand-in text";
constexpr uint32_t kOutOfRange = 0xFF000000u;  // an FC address beyond 24 bits
constexpr uint32_t kValues = 5;                // plain values 0..4 meet every code mapping
constexpr uint32_t kBusyEvery = 8;             // one FCP answer in 8 reports the driver busy
constexpr uint32_t kEventEvery = 11;           // one request in 11 meets a driver event first
constexpr uint32_t kEventClass = 611;

bool read_exact(int fd, void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void reply(int fd, int32_t result, const std::string& arg = {}) {
  std::string f = wire_frame(static_cast<uint32_t>(result), arg.data(), arg.size());
  size_t off = 0;
  while (off < f.size()) {
    ssize_t n = send(fd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// What the request's bytes choose: the same request always gets the same answer.
uint32_t pick_of(const uint8_t* data, size_t len) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < len; i++) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::vector<uint8_t> make_msg(uint32_t owner, uint32_t msg_num, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m(IMSG_HDR_SIZE + data.size(), 0);
  user_msg_t h{};
  h.signature = IMSG_SIGNATURE;
  h.dst_handle = owner;
  h.msg_num = msg_num;
  h.data = static_cast<uint32_t>(IMSG_HDR_SIZE);
  h.data_length = static_cast<uint32_t>(data.size());
  h.resp_length = h.data_length;
  memcpy(m.data(), &h, sizeof h);
  std::copy(data.begin(), data.end(), m.begin() + IMSG_HDR_SIZE);
  return m;
}

void fill_fcp(std::vector<uint8_t>& out, uint32_t pick) {
  zul_msg z;
  memcpy(&z, out.data(), sizeof z);
  z.status = pick % kBusyEvery == kBusyEvery - 1 ? iBusy : iSuccess;
  memset(z.value, 0, sizeof z.value);
  if (static_cast<int32_t>(z.obj_type) == FCT_STRING) {
    snprintf(reinterpret_cast<char*>(z.value), sizeof z.value, "%s", kText);
    // The description object's text stands 8 bytes further on.
    snprintf(reinterpret_cast<char*>(z.value) + 8, sizeof z.value - 8, "%s", kText);
  } else {
    for (size_t off = 0; off + 4 <= sizeof z.value; off += 4) {
      uint32_t v = (pick + static_cast<uint32_t>(off)) % kValues;
      memcpy(z.value + off, &v, 4);
    }
  }
  memcpy(out.data(), &z, sizeof z);
}

void fill_field(std::vector<uint8_t>& out, const fm_field& f, uint32_t pick) {
  switch (f.role) {
    case FR_VALUE:
      switch (f.kind) {
        case FM_U32:
          fm_put_u32(out.data(), f, pick % 7 == 6 ? kOutOfRange | pick : pick % kValues);
          break;
        case FM_U64:
          fm_put_u64(out.data(), f, pick % 7 == 6 ? ~0ull - pick : pick % kValues);
          break;
        case FM_TEXT:
          fm_put_text(out.data(), f, kText);
          break;
        case FM_WWN:
          fm_put_bytes(out.data(), f, kWwn);
          break;
        case FM_BYTE:
          out[f.offset] = static_cast<uint8_t>(pick % kValues);
          break;
      }
      break;
    case FR_STATUS:
      fm_put_u32(out.data(), f, iSuccess);
      break;
    case FR_PORT_COUNT:
      fm_put_u32(out.data(), f, 1);
      break;
    case FR_BUS_NAME:
      fm_put_text(out.data(), f, "PCI");
      break;
    case FR_MODEL:
      fm_put_text(out.data(), f, "stand-in model");
      break;
    default:
      break;  // echoed from the request
  }
}

}  // namespace

std::vector<uint8_t> driver_standin::answer(uint32_t owner, uint32_t msg_num, const uint8_t* data,
                                            size_t len) {
  const fm_msg_def* def = fm_find(msg_num);
  if (def == nullptr || def->request != msg_num) return {};
  std::vector<uint8_t> out(def->size, 0);
  memcpy(out.data(), data, std::min<size_t>(len, out.size()));
  uint32_t pick = pick_of(data, len);
  if (def->family == FM_FCP) {
    fill_fcp(out, pick);
  } else {
    for (const fm_field& f : def->ans)
      if (f.role != FR_NONE) fill_field(out, f, pick);
  }
  return make_msg(owner, def->answer, out);
}

driver_standin::driver_standin(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) fatal("socket path too long: " + path);
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd, 8) != 0)
    fatal("driver stand-in on " + path);
  std::thread([this, lfd] { accept_loop(lfd); }).detach();
}

void driver_standin::accept_loop(int lfd) {
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      fatal("driver stand-in accept");
    }
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

void driver_standin::serve(int fd) {
  for (;;) {
    uint8_t head[WIRE_HEAD_SIZE];
    if (!read_exact(fd, head, sizeof head)) break;
    wire_head h = wire_get_head(head);
    if (h.length > WIRE_MAX_ARG) break;
    std::vector<uint8_t> arg(h.length);
    if (!read_exact(fd, arg.data(), arg.size())) break;
    if (!frame(fd, h.word, arg)) break;
  }
  close(fd);
}

bool driver_standin::frame(int fd, uint32_t code, const std::vector<uint8_t>& arg) {
  switch (code) {
    case IMSG_IOC_REGISTER: {
      if (arg.size() < sizeof(i_msg_handler_s)) break;
      std::lock_guard<std::mutex> lock(mutex_);
      owners_[wire_get_u32(arg.data())].registered = true;
      reply(fd, 0);
      return true;
    }
    case IMSG_IOC_DEREGISTER:
    case IMSG_IOC_DEREGISTER_FIRST: {
      if (arg.size() < 4) break;
      std::lock_guard<std::mutex> lock(mutex_);
      owners_[wire_get_u32(arg.data())].registered = false;
      cond_.notify_all();
      reply(fd, 0);
      return true;
    }
    case IMSG_IOC_SEND:
    case IMSG_IOC_SEND_BY_NAME: {
      if (arg.size() < IMSG_HDR_SIZE) break;
      uint32_t src = wire_get_u32(arg.data() + offsetof(user_msg_s, src_handle));
      uint32_t num = wire_get_u32(arg.data() + offsetof(user_msg_s, msg_num));
      size_t len = std::min<size_t>(wire_get_u32(arg.data() + offsetof(user_msg_s, data_length)),
                                    arg.size() - IMSG_HDR_SIZE);
      const uint8_t* data = arg.data() + IMSG_HDR_SIZE;
      std::vector<uint8_t> ans = answer(src, num, data, len);
      std::lock_guard<std::mutex> lock(mutex_);
      owner& o = owners_[src];
      if (!ans.empty() && pick_of(data, len) % kEventEvery == 0) {
        fc_log_msg_s ev{};
        ev.msgclass = kEventClass;
        snprintf(ev.msgbuf, sizeof ev.msgbuf, "stand-in link event");
        const uint8_t* e = reinterpret_cast<const uint8_t*>(&ev);
        o.queue.push_back(make_msg(src, FC_LOG_MSG, std::vector<uint8_t>(e, e + sizeof ev)));
      }
      if (!ans.empty()) o.queue.push_back(std::move(ans));
      cond_.notify_all();
      reply(fd, 0);
      return true;
    }
    case IMSG_IOC_POST:
      if (arg.size() < sizeof(user_rcv_buf_s)) break;
      post(fd, arg);
      return true;
    default:
      break;
  }
  reply(fd, -1);
  return true;
}

void driver_standin::post(int fd, const std::vector<uint8_t>& arg) {
  user_rcv_buf_s urb;
  memcpy(&urb, arg.data(), sizeof urb);
  std::vector<uint8_t> msg;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    owner& o = owners_[urb.owner_handle];
    o.parked = true;
    cond_.notify_all();
    cond_.wait(lock, [&] { return !o.queue.empty() || !o.registered; });
    o.parked = false;
    cond_.notify_all();
    if (o.queue.empty()) {
      urb.status = Imsg_Buf_Not_Used;
    } else if (o.queue.front().size() > urb.buffer_length) {
      urb.status = Imsg_Buf_Too_Small;
      urb.valid_length = static_cast<uint32_t>(o.queue.front().size() - IMSG_HDR_SIZE);
    } else {
      msg = std::move(o.queue.front());
      o.queue.pop_front();
      urb.status = Imsg_Buf_Rcvd;
      urb.valid_length = static_cast<uint32_t>(msg.size() - IMSG_HDR_SIZE);
    }
  }
  std::string out(reinterpret_cast<const char*>(&urb), sizeof urb);
  out.append(msg.begin(), msg.end());
  reply(fd, 0, out);
}

bool driver_standin::wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& [handle, o] : owners_)
      if (o.registered && (!o.parked || !o.queue.empty())) return false;
    return true;
  });
}

}  // namespace fuzz
