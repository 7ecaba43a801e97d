// The object worker (see worker.h): one thread, a queue in arrival order, and an eventfd
// that tells the loop a reply is ready.
#include "agent/server/worker.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/server/conn.h"
#include "agent/server/kavond.h"

obj_worker& kavond_objects() {
  static obj_worker* worker = new obj_worker;
  return *worker;
}

// The reply of the request being run on this thread, or null off the worker.
static thread_local obj_job* capturing = nullptr;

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
  uint64_t n;
  while (read(wake_fd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
  }
}

void obj_worker::push(kavond_conn* c, int fd, int64_t due) {
  obj_job job;
  job.conn = c;
  job.fd = fd;
  job.due = due;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(job));
  }
  queued_.notify_one();
}

std::vector<obj_job> obj_worker::finished() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<obj_job> out;
  out.swap(done_);
  return out;
}

bool obj_worker::stalled(int64_t now, int64_t wait_ms) const {
  return (running_.load() != 0 && now - started_ >= wait_ms) || last_took_ >= wait_ms;
}

bool obj_worker::overdue(int64_t now, int64_t wait_ms, obj_job* job) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.empty() || queue_.front().due > now || !stalled(now, wait_ms)) return false;
  *job = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

int64_t obj_worker::next_due(int64_t wait_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.empty()) return -1;
  int64_t due = queue_.front().due;
  if (last_took_ >= wait_ms) return due;
  // Not stalled yet: it may be once the request running has waited its time.
  if (running_.load() == 0) return -1;
  return due > started_ + wait_ms ? due : started_ + wait_ms;
}

bool obj_worker::capture(int sock, const void* bytes, size_t count, ssize_t* result) {
  if (capturing == nullptr || capturing->fd != sock) return false;
  capturing->out.append(static_cast<const char*>(bytes), count);
  *result = static_cast<ssize_t>(count);
  return true;
}

// What the socket takes at once goes now, as it would from the main thread (a halt that
// follows does not drop it); the loop hands over the rest. The connection sent nothing
// before, and the loop leaves it alone until the job comes back.
static void send_first(obj_job* job) {
  if (job->out.empty()) return;
  ssize_t n = send(job->fd, job->out.data(), job->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0)
    job->out.erase(0, static_cast<size_t>(n));
  else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    job->error = errno;
}

void obj_worker::serve() {
  for (;;) {
    obj_job job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      queued_.wait(hold, [this] { return !queue_.empty(); });
      job = std::move(queue_.front());
      queue_.pop_front();
      running_ = 1;
      started_ = conn_now();
    }
    {
      std::lock_guard<std::mutex> hold(handler_lock_);
      if (kavond_halt_in_progress.load() == 0) {
        capturing = &job;
        job.conn->row->func(job.fd, job.conn->buf);
        capturing = nullptr;
        send_first(&job);
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_.push_back(std::move(job));
      running_ = 0;
      last_took_ = conn_now() - started_;
    }
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // The counter is far from full: the loop reads it every turn.
    }
  }
}
