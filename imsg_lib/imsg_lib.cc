// Message library front half: registry, allocation, transmit queue and thread, receive
// threads with their buffer regrowth, and the start-up handshakes.
#include "imsg_lib/imsg_lib.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imsg_lib/imsg_lib_dev.h"

namespace {

// A registry entry: the driver's record plus what the process keeps beside it.
struct imsg_reg {
  i_msg_handler_t rec;
  i_msg_callback_t callback;
  imsg_reg* link;   // next entry of the registry
  bool unlinked;    // removed from the registry (deregistered); guarded by reg_mutex
  bool rx_running;  // its receive thread has not ended; guarded by reg_mutex
};

// FIFO queue of i_queue_s shape; links live outside the elements.
template <typename T>
struct i_queue_s {
  T* head = nullptr;
  T* tail = nullptr;
  uint32_t numelem = 0;
  uint32_t badq = 0;
};

struct tx_node {
  user_msg_t* msg;
  tx_node* link;
};

i_queue_s<imsg_reg> user_handler_list;
i_queue_s<tx_node> tx_msg_queue;
pthread_t tx_thread_id;
pthread_t rx_thread_id;
pthread_mutex_t tx_queue_mutex;
pthread_cond_t tx_queue_cond;
pthread_mutex_t rx_queue_mutex;
pthread_cond_t rx_queue_cond;
std::atomic<int> rx_thread_active{0};
bool tx_started = false;  // the transmit thread signalled its start; under tx_queue_mutex
bool tx_stop = false;     // i_msg_done asks the transmit thread to end; under tx_queue_mutex
bool lib_ready = false;   // between i_msg_init and i_msg_done (caller's thread)
// The halt closes the library on another thread while the main thread may be sending, so
// the queue's locks are made once and kept for the life of the process (never destroyed
// under a thread that may hold them); a send after i_msg_done is dropped.
bool locks_made = false;
bool lib_closed = true;  // under tx_queue_mutex once the locks exist

// Releasing a deregistered record waits for its receive thread to end.
pthread_mutex_t reg_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> rx_threads{0};

// The registrar's side of a receive thread's start handshake.
struct rx_start {
  uint32_t owner_handle;
  bool woken;  // under rx_queue_mutex
};

imsg_reg* lookup(uint32_t handle) {
  for (imsg_reg* r = user_handler_list.head; r; r = r->link)
    if (r->rec.owner_handle == handle) return r;
  return nullptr;
}

void unlink_reg(imsg_reg* reg) {
  imsg_reg** p = &user_handler_list.head;
  imsg_reg* prev = nullptr;
  while (*p && *p != reg) prev = *p, p = &(*p)->link;
  if (!*p) return;
  *p = reg->link;
  if (user_handler_list.tail == reg) user_handler_list.tail = prev;
  user_handler_list.numelem--;
  reg->link = nullptr;
}

void copy_name(char* dst, const char* src) {
  // Names longer than 63 characters are cut.
  std::memset(dst, 0, IMSG_NAME_LEN);
  if (src) std::strncpy(dst, src, IMSG_NAME_LEN - 1);
}

void* imsg_tx_thread(void*) {
  pthread_mutex_lock(&tx_queue_mutex);
  tx_started = true;
  pthread_cond_signal(&tx_queue_cond);
  for (;;) {
    while (!tx_msg_queue.head && !tx_stop) {
      if (pthread_cond_wait(&tx_queue_cond, &tx_queue_mutex) != 0) {
        std::printf("pthread_cond_wait returned non-zero\n");
        pthread_mutex_unlock(&tx_queue_mutex);
        return nullptr;
      }
    }
    if (tx_stop) break;
    while (tx_msg_queue.head && !tx_stop) {
      tx_node* n = tx_msg_queue.head;
      tx_msg_queue.head = n->link;
      if (!tx_msg_queue.head) tx_msg_queue.tail = nullptr;
      tx_msg_queue.numelem--;
      pthread_mutex_unlock(&tx_queue_mutex);
      user_msg_t* msg = n->msg;
      std::free(n);
      i_send_msg_bh(msg);
      pthread_mutex_lock(&tx_queue_mutex);
    }
  }
  pthread_mutex_unlock(&tx_queue_mutex);
  return nullptr;
}

// Exit step. start is null once the registrar has been woken: from then on the thread
// never touches the start handshake, whose mutex i_msg_done may already have destroyed.
void rx_exit(rx_start* start, imsg_reg* reg, int conn) {
  if (start) {
    pthread_mutex_lock(&rx_queue_mutex);
    if (!start->woken) {
      start->woken = true;
      pthread_cond_signal(&rx_queue_cond);
    }
    pthread_mutex_unlock(&rx_queue_mutex);
  }
  if (conn >= 0) ::close(conn);
  if (reg) {
    // A deregistered record is released once its receive thread has ended.
    pthread_mutex_lock(&reg_mutex);
    reg->rx_running = false;
    bool release = reg->unlinked;
    pthread_mutex_unlock(&reg_mutex);
    if (release) std::free(reg);
  }
  rx_threads--;
}

void* imsg_rx_thread(void* arg) {
  rx_start* start = static_cast<rx_start*>(arg);
  uint32_t owner = start->owner_handle;
  // The registrar is blocked until we signal: the registry is stable here.
  imsg_reg* reg = lookup(owner);
  if (!reg) {
    std::printf("Could not find message handler for %08x\n", owner);
    std::fflush(stdout);
    rx_exit(start, nullptr, -1);
    return nullptr;
  }
  i_msg_callback_t callback = reg->callback;
  uint32_t handle = reg->rec.owner_handle;

  // Posts block their connection, so each receive thread has its own.
  int conn = imsg_dev_connect();
  uint8_t* buf = conn >= 0 ? static_cast<uint8_t*>(zalloc(IMSG_RX_BUF_SIZE)) : nullptr;
  if (!buf) {
    rx_exit(start, reg, conn);
    return nullptr;
  }
  user_rcv_buf_t urb{};
  urb.owner_handle = owner;
  urb.buffer_length = IMSG_RX_BUF_SIZE;
  urb.status = Imsg_Buf_Empty;

  rx_thread_active = 1;
  pthread_mutex_lock(&rx_queue_mutex);
  start->woken = true;
  pthread_cond_signal(&rx_queue_cond);
  pthread_mutex_unlock(&rx_queue_mutex);
  // start belongs to the registrar from here on.

  for (;;) {
    imsg_post_rx_buf(conn, &urb, buf);
    if (urb.status == Imsg_Buf_Not_Used || urb.status == Imsg_Buf_Empty) {
      std::free(buf);
      break;
    }
    if (urb.status == Imsg_Buf_Too_Small) {
      std::free(buf);
      size_t size = size_t(urb.valid_length) + IMSG_HDR_SIZE;
      buf = static_cast<uint8_t*>(zalloc(size));
      if (!buf) break;
      urb.buffer_length = uint32_t(size);
      urb.status = Imsg_Buf_Empty;
      imsg_post_rx_buf(conn, &urb, buf);
      if (urb.status == Imsg_Buf_Too_Small) {
        std::printf("Buffer STILL too small???\n");
        std::fflush(stdout);
        std::free(buf);
        break;
      }
      if (urb.status == Imsg_Buf_Not_Used) {
        std::free(buf);
        break;
      }
    }
    if (rx_thread_active == 0) {
      std::free(buf);
      break;
    }
    callback(handle, reinterpret_cast<user_msg_t*>(buf));  // the buffer is the callback's now
    buf = static_cast<uint8_t*>(zalloc(IMSG_RX_BUF_SIZE));
    if (!buf) break;
    urb.buffer_length = IMSG_RX_BUF_SIZE;
    urb.valid_length = 0;
    urb.status = Imsg_Buf_Empty;
  }
  rx_exit(nullptr, reg, conn);
  return nullptr;
}

void drop_closed(tx_node* n) {
  std::printf("i_send_msg: library not initialised, message 0x%08X dropped\n", n->msg->msg_num);
  std::fflush(stdout);
  i_msg_free(n->msg);
  std::free(n);
}

void enqueue(user_msg_t* msg) {
  tx_node* n = static_cast<tx_node*>(std::malloc(sizeof(tx_node)));
  if (!n) {
    std::printf("i_send_msg: no memory to queue message 0x%08X, dropped\n", msg->msg_num);
    std::fflush(stdout);
    i_msg_free(msg);
    return;
  }
  n->msg = msg;
  n->link = nullptr;
  if (!locks_made) {
    drop_closed(n);
    return;
  }
  pthread_mutex_lock(&tx_queue_mutex);
  if (lib_closed) {
    pthread_mutex_unlock(&tx_queue_mutex);
    drop_closed(n);
    return;
  }
  if (tx_msg_queue.tail)
    tx_msg_queue.tail->link = n;
  else
    tx_msg_queue.head = n;
  tx_msg_queue.tail = n;
  tx_msg_queue.numelem++;
  pthread_mutex_unlock(&tx_queue_mutex);
  // Signalled after the unlock, so the woken transmit thread does not block on the mutex
  // the sender still holds; it examines the queue under the mutex, so no wake-up is lost.
  pthread_cond_signal(&tx_queue_cond);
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
  user_handler_list = {};
  if (!i_msg_init_bh()) return 0;
  if (!locks_made) {
    if (pthread_mutex_init(&tx_queue_mutex, nullptr) != 0) {
      i_msg_done_bh();
      return 0;
    }
    if (pthread_mutex_init(&rx_queue_mutex, nullptr) != 0) {
      pthread_mutex_destroy(&tx_queue_mutex);
      i_msg_done_bh();
      return 0;
    }
    if (pthread_cond_init(&tx_queue_cond, nullptr) != 0) {
      pthread_mutex_destroy(&tx_queue_mutex);
      pthread_mutex_destroy(&rx_queue_mutex);
      i_msg_done_bh();
      return 0;
    }
    if (pthread_cond_init(&rx_queue_cond, nullptr) != 0) {
      pthread_mutex_destroy(&tx_queue_mutex);
      pthread_mutex_destroy(&rx_queue_mutex);
      pthread_cond_destroy(&tx_queue_cond);
      i_msg_done_bh();
      return 0;
    }
    locks_made = true;
  }
  pthread_mutex_lock(&tx_queue_mutex);
  tx_msg_queue = {};
  tx_started = false;
  tx_stop = false;
  if (pthread_create(&tx_thread_id, nullptr, imsg_tx_thread, nullptr) != 0) {
    // Without a transmit thread nothing would ever reach the device.
    pthread_mutex_unlock(&tx_queue_mutex);
    i_msg_done_bh();
    return 0;
  }
  while (!tx_started) pthread_cond_wait(&tx_queue_cond, &tx_queue_mutex);
  lib_closed = false;
  pthread_mutex_unlock(&tx_queue_mutex);
  lib_ready = true;
  return 1;
}

void i_msg_done() {
  if (!lib_ready) return;
  lib_ready = false;
  pthread_mutex_lock(&tx_queue_mutex);
  tx_stop = true;
  lib_closed = true;  // from here on a send is dropped at once
  pthread_mutex_unlock(&tx_queue_mutex);
  pthread_cond_signal(&tx_queue_cond);
  imsg_dev_shutdown();  // a device call in progress returns at once
  pthread_join(tx_thread_id, nullptr);
  // Messages still queued are dropped.
  pthread_mutex_lock(&tx_queue_mutex);
  while (tx_node* n = tx_msg_queue.head) {
    tx_msg_queue.head = n->link;
    i_msg_free(n->msg);
    std::free(n);
  }
  tx_msg_queue = {};
  pthread_mutex_unlock(&tx_queue_mutex);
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
  if (user_handler_list.tail)
    user_handler_list.tail->link = reg;
  else
    user_handler_list.head = reg;
  user_handler_list.tail = reg;
  user_handler_list.numelem++;

  if (i_register_msg_handler_bh(&reg->rec) != iSuccess) {
    unlink_reg(reg);
    std::free(reg);
    return iFail;
  }

  rx_start start{owner_handle, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_mutex_lock(&rx_queue_mutex);
  rx_threads++;
  pthread_mutex_lock(&reg_mutex);
  reg->rx_running = true;  // the thread owns this until its exit step
  pthread_mutex_unlock(&reg_mutex);
  int rc = pthread_create(&rx_thread_id, &attr, imsg_rx_thread, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No receive thread: the registration is of no use; take it back.
    pthread_mutex_unlock(&rx_queue_mutex);
    rx_threads--;
    unlink_reg(reg);
    i_deregister_msg_handler_bh(owner_handle);
    std::free(reg);
    return iFail;
  }
  while (!start.woken) pthread_cond_wait(&rx_queue_cond, &rx_queue_mutex);
  pthread_mutex_unlock(&rx_queue_mutex);
  return iSuccess;
}

void i_deregister_msg_handler(uint32_t owner_handle) {
  imsg_reg* reg = lookup(owner_handle);
  if (!reg) return;
  unlink_reg(reg);
  i_deregister_msg_handler_bh(owner_handle);
  pthread_mutex_lock(&reg_mutex);
  reg->unlinked = true;
  bool release = !reg->rx_running;
  pthread_mutex_unlock(&reg_mutex);
  if (release) std::free(reg);
}

void i_send_msg_by_name(const char* dst_name, uint32_t src_handle, uint32_t msg_num, void* data) {
  user_msg_t* h = send_header(data, msg_num);
  if (!h) return;
  copy_name(h->dst_handler_name, dst_name);
  h->dst_handle = 0;
  h->src_handle = src_handle;
  h->msg_num = msg_num;
  enqueue(h);
}

void i_send_msg(uint32_t dst_handle, uint32_t src_handle, uint32_t msg_num, void* data) {
  user_msg_t* h = send_header(data, msg_num);
  if (!h) return;
  h->dst_handle = dst_handle;
  h->src_handle = src_handle;
  h->msg_num = msg_num;
  enqueue(h);
}

i_msg_handler_t* i_lookup_handler(uint32_t handle) {
  imsg_reg* r = lookup(handle);
  return r ? &r->rec : nullptr;
}

void stop_rx_thread() {
  rx_thread_active = 0;
}

int imsg_rx_threads() {
  return rx_threads.load();
}
