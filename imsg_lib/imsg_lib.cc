// Message library front half: registry, allocation, the transmit queue and thread, receive
// threads with their buffer regrowth, and the start-up handshakes. A send goes out on the
// sending thread itself while nothing is queued and the transmit thread is idle (one
// wake-up less per request); the transmit thread takes the sends that find the device busy.
// A receive that ends while its registration stands counts as a loss of the driver, which
// the user reads with i_msg_dev_lost and mends by closing and opening anew.
//
// The receive connection has one reader at a time (leader/follower): a requester that waits
// in i_msg_wait reads it itself and runs the handler on its own thread, which spares the
// hand-over of the confirmation from the receive thread; the receive thread reads while
// nobody waits. Whoever reads takes a whole message (its post, regrowth, next post and
// delivery) before the turn passes, so messages are delivered one at a time, in order.
#include "imsg_lib/imsg_lib.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "imsg_lib/imsg_lib_dev.h"

namespace {

// A pthread mutex with its static initialiser, for std::lock_guard and std::unique_lock; the
// condition waits use pthread_cond_wait on it, whose result the transmit thread checks.
struct imsg_lock {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  void lock() { pthread_mutex_lock(&m); }
  void unlock() { pthread_mutex_unlock(&m); }
};
using imsg_hold = std::unique_lock<imsg_lock>;
using imsg_guard = std::lock_guard<imsg_lock>;

// Who reads a receive connection now.
enum rx_reader_t { RX_NOBODY, RX_THREAD, RX_LEADER };

// A registry entry: the driver's record plus what the process keeps beside it. The record is
// released by whoever finishes with it last: the registrar (deregistration or i_msg_done) or
// the receive thread, which ends only once no waiting requester holds the entry.
struct imsg_reg {
  i_msg_handler_t rec;
  i_msg_callback_t callback;
  imsg_reg* link;  // next entry of the registry
  // Guarded by reg_mutex:
  bool ending;      // deregistered or closed: the end of its receive thread is no loss
  bool owner_done;  // the registrar has let go of the record
  bool rx_running;  // its receive thread has not ended
  int rx_conn;      // the receive thread's connection, -1 when it has none
  rx_reader_t reader;
  int leaders;         // requesters inside i_msg_wait for this entry
  bool rx_polling;     // the receive thread waits in poll; a new leader wakes it by rx_wake
  bool rx_over;        // the receive has ended (rx_end says why); nobody reads any more
  const char* rx_end;  // why, when a leader ended it
  imsg_deadline lead_ended;  // when the last leader let go
  // Set by the receive thread before its start signal, constant until it ends:
  int rx_sock;  // the receive connection
  int rx_wake;  // eventfd that takes the receive thread out of its poll, or -1
  // The receive in progress, the reader's own (handed on under reg_mutex with the turn): the
  // buffer and its descriptor, whose post is with the driver.
  uint8_t* rx_buf;
  user_rcv_buf_t rx_urb;
};

// FIFO queue of i_queue_s shape: append at the tail, remove at the head (or anywhere, for
// the registry). The links are the elements' own `link` fields, outside the wire records.
template <typename T>
struct i_queue_s {
  T* head = nullptr;
  T* tail = nullptr;
  uint32_t numelem = 0;
  uint32_t badq = 0;

  bool empty() const { return head == nullptr; }
  void push(T* e) {
    e->link = nullptr;
    if (tail)
      tail->link = e;
    else
      head = e;
    tail = e;
    numelem++;
  }
  T* pop() {
    T* e = head;
    if (!e) return nullptr;
    head = e->link;
    if (!head) tail = nullptr;
    numelem--;
    e->link = nullptr;
    return e;
  }
  // Unlinks e wherever it stands; false when it is not in the queue.
  bool remove(T* e) {
    T* prev = nullptr;
    for (T* p = head; p; prev = p, p = p->link) {
      if (p != e) continue;
      (prev ? prev->link : head) = e->link;
      if (tail == e) tail = prev;
      numelem--;
      e->link = nullptr;
      return true;
    }
    return false;
  }
};

struct tx_node {
  user_msg_t* msg;
  tx_node* link;
};

i_queue_s<imsg_reg> user_handler_list;
i_queue_s<tx_node> tx_msg_queue;
pthread_t tx_thread_id;
pthread_t rx_thread_id;
// The halt closes the library on another thread while the main thread may be sending, so
// the locks are static and live as long as the process: never made or destroyed under a
// thread that may hold them.
constinit imsg_lock tx_queue_mutex;
constinit pthread_cond_t tx_queue_cond = PTHREAD_COND_INITIALIZER;
constinit imsg_lock rx_queue_mutex;
constinit pthread_cond_t rx_queue_cond = PTHREAD_COND_INITIALIZER;
std::atomic<int> rx_thread_active{0};
bool tx_started = false;  // the transmit thread signalled its start; under tx_queue_mutex
bool tx_stop = false;     // i_msg_done asks the transmit thread to end; under tx_queue_mutex
// The transmit thread has work in hand (between taking it and waiting again), and the rest
// of a frame that a sender could not write at once is waiting for it; under tx_queue_mutex.
bool tx_busy = false;
bool tx_flush = false;
bool lib_ready = false;  // between i_msg_init and i_msg_done (caller's thread)
bool lib_closed = true;  // a send is dropped; under tx_queue_mutex

// Releasing a deregistered record waits for its receive thread to end. The registry, changed
// by the caller's thread or by a halt on another, is read under it by waiting requesters.
constinit imsg_lock reg_mutex;
std::atomic<int> rx_threads{0};
std::atomic<int> rx_leading{0};  // requesters that have the turn
// Under reg_mutex: a requester waits for the turn to read (a reader let go, a receive ended),
// and a receive thread waits while a leader reads or until its leader has gone (or ends).
constinit pthread_cond_t lead_cond = PTHREAD_COND_INITIALIZER;
constinit pthread_cond_t rx_park_cond = PTHREAD_COND_INITIALIZER;
// A leader that lets go is usually followed by the next at once (one request after the
// other): the receive thread stays parked this long after the last one before it reads
// again, so that it is not woken for every request. A message that comes meanwhile with
// nobody waiting waits at most this long for it.
constexpr auto IMSG_RX_LINGER = std::chrono::milliseconds(1);
// The owner of the last message the thread sent: a requester waits for its answers.
thread_local uint32_t last_src_handle = 0;

// The registrar's side of a receive thread's start handshake.
struct rx_start {
  uint32_t owner_handle;
  bool woken;  // under rx_queue_mutex
};

// Takes a record out of the registry again.
void unlink_reg(imsg_reg* reg) {
  imsg_guard hold(reg_mutex);
  user_handler_list.remove(reg);
}

// The registrar lets go of a record that is out of the registry.
void release_reg(imsg_reg* reg) {
  bool release;
  {
    imsg_guard hold(reg_mutex);
    reg->owner_done = true;
    release = !reg->rx_running;
  }
  if (release) std::free(reg);
}

// Waits on cond until the deadline: false when it passed.
bool wait_until(pthread_cond_t* cond, imsg_deadline until) {
  if (until == IMSG_NO_DEADLINE) return pthread_cond_wait(cond, &reg_mutex.m) == 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  return pthread_cond_clockwait(cond, &reg_mutex.m, CLOCK_MONOTONIC, &ts) != ETIMEDOUT;
}

imsg_reg* lookup(uint32_t handle) {
  for (imsg_reg* r = user_handler_list.head; r; r = r->link)
    if (r->rec.owner_handle == handle) return r;
  return nullptr;
}

void copy_name(char* dst, const char* src) {
  // Names longer than 63 characters are cut.
  std::memset(dst, 0, IMSG_NAME_LEN);
  if (src) std::strncpy(dst, src, IMSG_NAME_LEN - 1);
}

void* imsg_tx_thread(void*) {
  imsg_hold hold(tx_queue_mutex);
  tx_started = true;
  pthread_cond_signal(&tx_queue_cond);
  for (;;) {
    tx_busy = false;
    while (tx_msg_queue.empty() && !tx_flush && !tx_stop) {
      if (pthread_cond_wait(&tx_queue_cond, &tx_queue_mutex.m) != 0) {
        std::printf("pthread_cond_wait returned non-zero\n");
        return nullptr;
      }
    }
    if (tx_stop) break;
    tx_busy = true;
    if (tx_flush) {
      tx_flush = false;
      hold.unlock();
      imsg_dev_flush();
      hold.lock();
    }
    // The queue is examined again after each device call, so a message appended meanwhile
    // goes out in the same pass.
    while (tx_node* n = tx_stop ? nullptr : tx_msg_queue.pop()) {
      hold.unlock();
      user_msg_t* msg = n->msg;
      std::free(n);
      i_send_msg_bh(msg);
      hold.lock();
    }
  }
  return nullptr;
}

// Why a receive thread ended: asked to, or a loss of the driver (the text of its line).
constexpr const char* RX_ASKED = nullptr;
constexpr const char* RX_BROKEN = "connection closed or failed";
constexpr const char* RX_ENDED = "receive ended by the driver";
constexpr const char* RX_NO_MEMORY = "no memory for a receive buffer";
constexpr const char* RX_TOO_BIG = "message too big for any receive buffer";

// Exit step. start is null once the registrar has been woken: from then on the thread
// never touches the start handshake, which lived on the registrar's stack. A thread that
// ends while its registration stands leaves the handler without messages: the device is
// lost for the library's user, who reopens it. The entry stays until the last waiting
// requester has let go of it.
void rx_exit(rx_start* start, imsg_reg* reg, int conn, const char* loss) {
  if (start) {
    imsg_guard hold(rx_queue_mutex);
    if (!start->woken) {
      start->woken = true;
      pthread_cond_signal(&rx_queue_cond);
    }
  }
  bool release = false;
  int wake = -1;
  if (reg) {
    imsg_hold hold(reg_mutex);
    reg->rx_over = true;
    pthread_cond_broadcast(&lead_cond);
    while (reg->leaders > 0) wait_until(&rx_park_cond, IMSG_NO_DEADLINE);
    if (loss && !reg->ending) imsg_dev_lost(loss);
    reg->rx_conn = -1;
    reg->rx_running = false;
    release = reg->owner_done;
    wake = reg->rx_wake;
    std::free(reg->rx_buf);
    reg->rx_buf = nullptr;
  }
  if (conn >= 0) ::close(conn);
  if (wake >= 0) ::close(wake);
  if (release) std::free(reg);
  rx_threads--;
}

// The post's outcome when a message is still too big after its regrowth: the message is
// taken into the largest buffer a post can fill and dropped, so that the driver offers the
// next one. RX_ASKED when receiving goes on, else why it cannot.
const char* rx_drop_oversized(int conn, user_rcv_buf_t* urb) {
  std::printf("Buffer STILL too small???\n");
  std::fflush(stdout);
  uint8_t* big = static_cast<uint8_t*>(zalloc(IMSG_DEV_RX_BUF_MAX));
  if (!big) return RX_NO_MEMORY;
  urb->buffer_length = IMSG_DEV_RX_BUF_MAX;
  urb->status = Imsg_Buf_Empty;
  bool intact = imsg_post_rx_buf(conn, urb, big);
  std::free(big);
  if (!intact) return RX_BROKEN;
  if (urb->status == Imsg_Buf_Too_Small) return RX_TOO_BIG;
  if (urb->status == Imsg_Buf_Not_Used || urb->status == Imsg_Buf_Empty) return RX_ENDED;
  return RX_ASKED;
}

// A new receive buffer of the standard size in place of old (released), and the descriptor
// set for it; null when there is no memory.
uint8_t* rx_fresh_buf(uint8_t* old, user_rcv_buf_t* urb) {
  std::free(old);
  urb->buffer_length = IMSG_RX_BUF_SIZE;
  urb->valid_length = 0;
  urb->status = Imsg_Buf_Empty;
  return static_cast<uint8_t*>(zalloc(IMSG_RX_BUF_SIZE));
}

// The post of a fresh receive buffer in place of the one handed on or dropped (old): false
// when there is no memory or the connection is broken, with the reason in *end.
bool rx_post_fresh(imsg_reg* reg, uint8_t* old, const char** end) {
  reg->rx_buf = rx_fresh_buf(old, &reg->rx_urb);
  if (!reg->rx_buf) *end = RX_NO_MEMORY;
  else if (!imsg_post_give(reg->rx_sock, &reg->rx_urb)) *end = RX_BROKEN;
  else return true;
  return false;
}

// One message of the receive, on the thread that has the turn: the outcome of the post that
// is out, the regrowth of a buffer too small, the next post, then the delivery to the handler
// on this thread. On true the next post is out; false when the receive ends, with the reason
// in *end.
bool rx_step(imsg_reg* reg, const char** end) {
  const int conn = reg->rx_sock;
  user_rcv_buf_t& urb = reg->rx_urb;
  uint8_t*& buf = reg->rx_buf;
  bool intact = imsg_post_take(conn, &urb, buf);
  if (intact && urb.status == Imsg_Buf_Too_Small) {
    // Once more with exactly the size the driver asks for (at most what a post can fill).
    std::free(buf);
    size_t size = std::min(size_t(urb.valid_length) + IMSG_HDR_SIZE, size_t(IMSG_DEV_RX_BUF_MAX));
    buf = static_cast<uint8_t*>(zalloc(size));
    if (!buf) {
      *end = RX_NO_MEMORY;
      return false;
    }
    urb.buffer_length = uint32_t(size);
    urb.status = Imsg_Buf_Empty;
    intact = imsg_post_rx_buf(conn, &urb, buf);
    if (intact && urb.status == Imsg_Buf_Too_Small) {
      *end = rx_drop_oversized(conn, &urb);
      return *end == RX_ASKED && rx_post_fresh(reg, buf, end);
    }
  }
  if (!intact) {
    *end = RX_BROKEN;
    return false;
  }
  if (urb.status == Imsg_Buf_Not_Used || urb.status == Imsg_Buf_Empty) {
    *end = RX_ENDED;
    return false;
  }
  if (rx_thread_active == 0) {  // asked to end: the message is not delivered
    *end = RX_ASKED;
    return false;
  }
  // The next post goes out before the message is handed over, so that it is with the
  // driver before the handler's next request can be: that request's answer never waits for
  // a post held up behind the handler.
  user_msg_t* msg = reinterpret_cast<user_msg_t*>(buf);
  bool next = rx_post_fresh(reg, nullptr, end);
  reg->callback(reg->rec.owner_handle, msg);  // the message is the callback's now
  return next;
}

// Something to read on s at this moment.
bool readable_now(int s) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The receive thread's wait for its turn, under reg_mutex held by hold: it reads only while no
// requester waits, parks while one leads and a moment after, and otherwise waits in poll for a
// message (or for a leader's wake-up) without the turn. True with the turn and a message to
// read; false when the receive has ended under a leader.
bool rx_take_turn(imsg_reg* reg, imsg_hold& hold) {
  pollfd p[2] = {{reg->rx_sock, POLLIN, 0}, {reg->rx_wake, POLLIN, 0}};
  for (;;) {
    if (reg->rx_over) return false;
    const imsg_deadline now = imsg_clock::now();
    if (reg->reader != RX_NOBODY || now < reg->lead_ended + IMSG_RX_LINGER) {
      // Not notified when the leader lets go: the linger counts from then.
      wait_until(&rx_park_cond, std::max(now, reg->lead_ended) + IMSG_RX_LINGER);
      continue;
    }
    reg->rx_polling = true;
    hold.unlock();
    p[0].revents = p[1].revents = 0;
    int r = ::poll(p, reg->rx_wake >= 0 ? 2 : 1, -1);
    const bool failed = r < 0 && errno != EINTR;  // the read then reports the broken receive
    if (r > 0 && p[1].revents) {
      eventfd_t drop;
      (void)!::eventfd_read(reg->rx_wake, &drop);
    }
    hold.lock();
    reg->rx_polling = false;
    if (reg->rx_over || reg->reader != RX_NOBODY) continue;
    // Woken by a leader, or the message went to one that came and went meanwhile.
    if (!failed && (r < 0 || !p[0].revents || !readable_now(reg->rx_sock))) continue;
    reg->reader = RX_THREAD;
    return true;
  }
}

void* imsg_rx_thread(void* arg) {
  rx_start* start = static_cast<rx_start*>(arg);
  uint32_t owner = start->owner_handle;
  // The registrar is blocked until we signal: the registry is stable here.
  imsg_reg* reg;
  {
    imsg_guard hold(reg_mutex);
    reg = lookup(owner);
  }
  if (!reg) {
    std::printf("Could not find message handler for %08x\n", owner);
    std::fflush(stdout);
    rx_exit(start, nullptr, -1, RX_ASKED);
    return nullptr;
  }

  // Posts block their connection, so each receive thread has its own.
  int conn = imsg_dev_connect();
  uint8_t* buf = conn >= 0 ? static_cast<uint8_t*>(zalloc(IMSG_RX_BUF_SIZE)) : nullptr;
  if (!buf) {
    rx_exit(start, reg, conn, conn >= 0 ? RX_NO_MEMORY : RX_BROKEN);
    return nullptr;
  }
  {
    imsg_guard hold(reg_mutex);
    reg->rx_conn = conn;
    reg->rx_sock = conn;
    // Without it a leader cannot wake the thread: it then leaves its poll only when the
    // leader's message comes, and parks.
    reg->rx_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    reg->rx_buf = buf;
    reg->rx_urb = {};
    reg->rx_urb.owner_handle = owner;
    reg->rx_urb.buffer_length = IMSG_RX_BUF_SIZE;
    reg->rx_urb.status = Imsg_Buf_Empty;
  }
  const char* end = imsg_post_give(conn, &reg->rx_urb) ? RX_ASKED : RX_BROKEN;

  rx_thread_active = 1;
  {
    imsg_guard hold(rx_queue_mutex);
    start->woken = true;
    pthread_cond_signal(&rx_queue_cond);
  }
  // start belongs to the registrar from here on.

  imsg_hold hold(reg_mutex);
  while (end == RX_ASKED) {
    if (!rx_take_turn(reg, hold)) {
      end = reg->rx_end;
      break;
    }
    hold.unlock();
    bool goes_on = rx_step(reg, &end);
    hold.lock();
    reg->reader = RX_NOBODY;
    pthread_cond_broadcast(&lead_cond);
    if (!goes_on) break;
  }
  hold.unlock();
  rx_exit(nullptr, reg, conn, end);
  return nullptr;
}

void drop_closed(user_msg_t* msg) {
  std::printf("i_send_msg: library not initialised, message 0x%08X dropped\n", msg->msg_num);
  std::fflush(stdout);
  i_msg_free(msg);
}

// Hands a message on. When nothing is queued and the transmit thread is idle, the sending
// thread writes the frame itself (without waiting for the socket or the device lock), which
// saves the wake-up of the transmit thread; otherwise the message goes behind the others in
// the queue. Either way messages reach the device in the order in which they were sent.
void enqueue(user_msg_t* msg) {
  bool wake = false, closed = false, no_memory = false;
  {
    imsg_guard hold(tx_queue_mutex);
    imsg_nowait_t direct = IMSG_BUSY;
    if (lib_closed)
      closed = true;
    else if (tx_msg_queue.empty() && !tx_busy && !tx_flush)
      direct = i_send_msg_bh_nowait(msg);  // the device lock is only tried, never waited for
    if (direct == IMSG_PART_SENT) tx_flush = wake = true;
    if (direct == IMSG_BUSY && !closed) {
      if (tx_node* n = static_cast<tx_node*>(std::malloc(sizeof(tx_node)))) {
        n->msg = msg;
        tx_msg_queue.push(n);
        wake = true;
      } else {
        no_memory = true;
      }
    }
  }
  // Signalled after the unlock, so the woken transmit thread does not block on the mutex
  // the sender still holds; it examines the queue under the mutex, so no wake-up is lost.
  if (wake) pthread_cond_signal(&tx_queue_cond);
  if (closed) drop_closed(msg);
  if (no_memory) {
    std::printf("i_send_msg: no memory to queue message 0x%08X, dropped\n", msg->msg_num);
    std::fflush(stdout);
    i_msg_free(msg);
  }
}

// The header of a send: the message's own, or a new bare one (null when out of memory).
user_msg_t* send_header(void* data, uint32_t msg_num) {
  if (data) return i_msg_header(data);
  user_msg_t* h = static_cast<user_msg_t*>(zalloc(IMSG_HDR_SIZE));
  if (!h) {
    std::printf("i_send_msg: no memory for message 0x%08X, dropped\n", msg_num);
    std::fflush(stdout);
    return nullptr;
  }
  h->signature = IMSG_SIGNATURE;
  return h;
}

}  // namespace

void* zalloc(size_t size) {
  return std::calloc(1, size);
}

void* i_msg_alloc(uint32_t msg_size, uint32_t response_size, uint32_t /*flags*/) {
  uint8_t* block = static_cast<uint8_t*>(zalloc(IMSG_HDR_SIZE + std::max(msg_size, response_size)));
  if (!block) return nullptr;
  user_msg_t* h = reinterpret_cast<user_msg_t*>(block);
  h->signature = IMSG_SIGNATURE;
  h->data = IMSG_HDR_SIZE;
  h->data_length = msg_size;
  h->resp_length = response_size;
  return block + IMSG_HDR_SIZE;
}

void i_msg_free(user_msg_t* msg) {
  std::free(msg);
}

user_msg_t* i_msg_header(void* data) {
  return reinterpret_cast<user_msg_t*>(static_cast<uint8_t*>(data) - IMSG_HDR_SIZE);
}

uint8_t* i_msg_data(user_msg_t* msg) {
  return msg->data ? reinterpret_cast<uint8_t*>(msg) + msg->data : nullptr;
}

int i_msg_init() {
  {
    imsg_guard hold(reg_mutex);
    user_handler_list = {};
  }
  if (!i_msg_init_bh()) return 0;
  imsg_hold hold(tx_queue_mutex);
  tx_msg_queue = {};
  tx_started = false;
  tx_stop = false;
  if (pthread_create(&tx_thread_id, nullptr, imsg_tx_thread, nullptr) != 0) {
    // Without a transmit thread nothing would ever reach the device.
    hold.unlock();
    i_msg_done_bh();
    return 0;
  }
  while (!tx_started) pthread_cond_wait(&tx_queue_cond, &tx_queue_mutex.m);
  lib_closed = false;
  hold.unlock();
  lib_ready = true;
  return 1;
}

void i_msg_done() {
  if (!lib_ready) return;
  lib_ready = false;
  {
    imsg_guard hold(tx_queue_mutex);
    tx_stop = true;
    lib_closed = true;  // from here on a send is dropped at once
  }
  pthread_cond_signal(&tx_queue_cond);
  imsg_dev_shutdown();  // a device call in progress returns at once
  pthread_join(tx_thread_id, nullptr);
  // Messages still queued are dropped.
  {
    imsg_guard hold(tx_queue_mutex);
    while (tx_node* n = tx_msg_queue.pop()) {
      i_msg_free(n->msg);
      std::free(n);
    }
  }
  // Handlers left registered (after a loss of the driver, say) end with the session: their
  // receive threads end at once, so nothing of it is delivered after a new open.
  for (;;) {
    imsg_reg* reg;
    {
      imsg_guard hold(reg_mutex);
      reg = user_handler_list.pop();
      if (!reg) break;
      reg->ending = true;
      if (reg->rx_conn >= 0) ::shutdown(reg->rx_conn, SHUT_RDWR);  // a waiting leader wakes too
      reg->lead_ended = {};
      pthread_cond_broadcast(&rx_park_cond);
    }
    release_reg(reg);
  }
  i_msg_done_bh();
}

i_status_t i_register_msg_handler(uint32_t owner_handle, const char* owner_name,
                                  void* /*handler_lock*/, i_msg_callback_t msg_handler) {
  imsg_reg* reg = static_cast<imsg_reg*>(zalloc(sizeof(imsg_reg)));
  if (!reg) {
    std::printf("i_register_message_handler: Could not alloc mem for %s\n",
                owner_name ? owner_name : "");
    return iFail;
  }
  reg->rec.owner_handle = owner_handle;
  copy_name(reg->rec.owner_name, owner_name);
  reg->rec.handler_state = Handler_Ready;
  reg->callback = msg_handler;
  reg->rx_conn = -1;
  reg->rx_sock = -1;
  reg->rx_wake = -1;
  {
    imsg_guard reg_hold(reg_mutex);
    user_handler_list.push(reg);
  }

  if (i_register_msg_handler_bh(&reg->rec) != iSuccess) {
    unlink_reg(reg);
    std::free(reg);
    return iFail;
  }

  rx_start start{owner_handle, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  imsg_hold hold(rx_queue_mutex);
  rx_threads++;
  {
    imsg_guard reg_hold(reg_mutex);
    reg->rx_running = true;  // the thread owns this until its exit step
  }
  int rc = pthread_create(&rx_thread_id, &attr, imsg_rx_thread, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No receive thread: the registration is of no use; take it back.
    hold.unlock();
    rx_threads--;
    unlink_reg(reg);
    i_deregister_msg_handler_bh(owner_handle);
    std::free(reg);
    return iFail;
  }
  while (!start.woken) pthread_cond_wait(&rx_queue_cond, &rx_queue_mutex.m);
  return iSuccess;
}

void i_deregister_msg_handler(uint32_t owner_handle) {
  imsg_reg* reg;
  {
    imsg_guard hold(reg_mutex);
    reg = lookup(owner_handle);
    if (!reg) return;
    user_handler_list.remove(reg);
    reg->ending = true;  // the receive thread ends now as asked
    // A parked receive thread reads the driver's end of the receive without lingering.
    reg->lead_ended = {};
    pthread_cond_broadcast(&rx_park_cond);
  }
  i_deregister_msg_handler_bh(owner_handle);
  if (imsg_dev_is_lost()) {
    // A driver that is gone or silent completes no post: the receive thread ends here.
    imsg_guard hold(reg_mutex);
    if (reg->rx_conn >= 0) ::shutdown(reg->rx_conn, SHUT_RDWR);
  }
  release_reg(reg);
}

void i_send_msg_by_name(const char* dst_name, uint32_t src_handle, uint32_t msg_num, void* data) {
  user_msg_t* h = send_header(data, msg_num);
  if (!h) return;
  copy_name(h->dst_handler_name, dst_name);
  h->dst_handle = 0;
  h->src_handle = src_handle;
  h->msg_num = msg_num;
  last_src_handle = src_handle;
  enqueue(h);
}

void i_send_msg(uint32_t dst_handle, uint32_t src_handle, uint32_t msg_num, void* data) {
  user_msg_t* h = send_header(data, msg_num);
  if (!h) return;
  h->dst_handle = dst_handle;
  h->src_handle = src_handle;
  h->msg_num = msg_num;
  last_src_handle = src_handle;
  enqueue(h);
}

int i_msg_wait(std::chrono::steady_clock::time_point until, int (*done)(void* arg), void* arg) {
  imsg_hold hold(reg_mutex);
  imsg_reg* reg = lookup(last_src_handle);
  if (!reg || reg->rx_sock < 0 || reg->rx_over || reg->ending) return done(arg);
  reg->leaders++;  // the entry stays while this requester holds it
  while (!done(arg) && !reg->rx_over && !reg->ending) {
    if (reg->reader != RX_NOBODY) {
      // Another reader has a message in hand (maybe this one's answer): wait for its end.
      if (!wait_until(&lead_cond, until)) break;
      continue;
    }
    reg->reader = RX_LEADER;
    rx_leading++;
    if (reg->rx_polling && reg->rx_wake >= 0) ::eventfd_write(reg->rx_wake, 1);
    hold.unlock();
    const char* end = RX_ASKED;
    bool goes_on = true;
    while (goes_on && !done(arg) && imsg_wait_readable(reg->rx_sock, until))
      goes_on = rx_step(reg, &end);
    hold.lock();
    reg->reader = RX_NOBODY;
    rx_leading--;
    reg->lead_ended = imsg_clock::now();
    if (!goes_on) {
      // The receive thread ends it (and reports a loss) as if it had read the end itself; the
      // shutdown takes it out of its poll should it be there.
      reg->rx_over = true;
      reg->rx_end = end;
      ::shutdown(reg->rx_sock, SHUT_RDWR);
      pthread_cond_broadcast(&rx_park_cond);
    }
    pthread_cond_broadcast(&lead_cond);  // a requester waiting for the turn takes it
    break;
  }
  // An ending receive thread waits for the last leader; a parked one is left alone.
  if (--reg->leaders == 0 && reg->rx_over) pthread_cond_broadcast(&rx_park_cond);
  hold.unlock();
  return done(arg);
}

i_msg_handler_t* i_lookup_handler(uint32_t handle) {
  imsg_reg* r = lookup(handle);
  return r ? &r->rec : nullptr;
}

int i_msg_dev_lost() {
  return imsg_dev_is_lost() ? 1 : 0;
}

void stop_rx_thread() {
  rx_thread_active = 0;
}

int imsg_rx_threads() {
  return rx_threads.load();
}

int imsg_rx_leaders() {
  return rx_leading.load();
}
