// The object worker (see worker.h): one thread, a queue in arrival order, and an eventfd
// that tells the loop a request is done.
#include "agent/server/worker.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/server/conn.h"
#include "agent/server/process.h"

obj_worker& kavond_objects() {
  static obj_worker* worker = new obj_worker;
  return *worker;
}

void obj_queue::push(kavond_conn* c) {
  c->next_job = nullptr;
  if (tail_ != nullptr)
    tail_->next_job = c;
  else
    head_ = c;
  tail_ = c;
}

kavond_conn* obj_queue::pop() {
  kavond_conn* c = head_;
  if (c == nullptr) return nullptr;
  head_ = c->next_job;
  if (head_ == nullptr) tail_ = nullptr;
  c->next_job = nullptr;
  return c;
}

kavond_conn* obj_queue::take_all() {
  kavond_conn* all = head_;
  head_ = tail_ = nullptr;
  return all;
}

bool obj_worker::start() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return false;
  pthread_t tid;
  auto body = [](void* self) -> void* {
    static_cast<obj_worker*>(self)->serve();
    return nullptr;
  };
  if (pthread_create(&tid, nullptr, body, this) != 0) {
    close(wake_fd_);
    wake_fd_ = -1;
    return false;
  }
  pthread_detach(tid);
  return true;
}

void obj_worker::drain_wake() {
  // One read takes the whole counter (the descriptor is no semaphore): a second one would
  // only find it empty.
  uint64_t n;
  if (read(wake_fd_, &n, sizeof n) < 0) {
    // Empty already: the wake-up was read with an earlier turn's.
  }
}

void obj_worker::share(void (*lead)(void*), void* arg) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    lead_ = lead;
    lead_arg_ = arg;
  }
  queued_.notify_one();
}

bool obj_worker::push(kavond_conn* c, int64_t due) {
  c->due = due;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push(c);
    if (lead_ != nullptr) {
      if (claimed_) return false;
      claimed_ = true;
      return true;
    }
  }
  queued_.notify_one();  // no system call while the worker is busy: nobody waits then
  return false;
}

void obj_worker::set_finisher(finisher finish, void* ctx) {
  std::lock_guard<std::mutex> hold(handler_lock_);
  finish_ = finish;
  finish_ctx_ = ctx;
}

kavond_conn* obj_worker::finished() {
  std::lock_guard<std::mutex> hold(lock_);
  return done_.take_all();
}

bool obj_worker::stalled(int64_t now, int64_t wait_ms) const {
  return (running_.load() != 0 && now - started_ >= wait_ms) || last_took_ >= wait_ms;
}

kavond_conn* obj_worker::overdue(int64_t now, int64_t wait_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.empty() || queue_.front()->due > now || !stalled(now, wait_ms)) return nullptr;
  return queue_.pop();
}

int64_t obj_worker::next_due(int64_t wait_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.empty()) return -1;
  int64_t due = queue_.front()->due;
  if (last_took_ >= wait_ms) return due;
  // Not stalled yet: it may be once the request running has waited its time.
  if (running_.load() == 0) return -1;
  return due > started_ + wait_ms ? due : started_ + wait_ms;
}

// The handler has sent its reply on the connection. When all of it went out the peer is
// told the end at once (the loop's teardown, later, discards and closes): the client
// does not wait for the loop to take the connection back.
static void obj_reply_ended(kavond_conn* c) {
  if (!c->failed && c->pending() == 0 && !c->src) c->half_closed = shutdown(c->fd, SHUT_WR) == 0;
}

kavond_conn* obj_worker::take() {
  kavond_conn* c = queue_.pop();
  if (c == nullptr) return nullptr;
  running_ = 1;
  started_ = conn_now();
  return c;
}

void obj_worker::run(kavond_conn* c) {
  bool gone = false;  // the finisher took it: c is no more
  {
    std::lock_guard<std::mutex> hold(handler_lock_);
    if (kavond_halt_in_progress.load() == 0) {
      {
        conn_handling sending(c);
        c->row->func(c->fd, c->buf.get());
      }
      obj_reply_ended(c);
      gone = finish_ != nullptr && finish_(finish_ctx_, c);
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!gone) done_.push(c);
    running_ = 0;
    last_took_ = conn_now() - started_;
  }
  if (gone) return;
  uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is far from full: the loop reads it every turn.
  }
}

void obj_worker::run_queue() {
  for (;;) {
    kavond_conn* c = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      c = take();
      if (c == nullptr) {
        claimed_ = false;  // the next push runs the queue on its own thread
        return;
      }
    }
    run(c);
  }
}

void obj_worker::serve() {
  for (;;) {
    kavond_conn* c = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      queued_.wait(hold, [this] { return !queue_.empty() || lead_ != nullptr; });
      if (lead_ != nullptr) break;
      c = take();
    }
    run(c);
  }
  lead_(lead_arg_);
  // The loop has ended: the program's end is the main thread's.
  for (;;) pause();
}
