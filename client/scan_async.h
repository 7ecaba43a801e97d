// The tree scan without a thread of its own: the steps of the blocking scan (client/scan.h)
// driven on an Asio event loop, with non-blocking connects, sends and receives of the
// agent's one-request-per-connection protocol bounded by timers. A target that never
// answers (or accepts and never replies) costs a descriptor and a timer while its requests
// wait, not a thread; one engine thread carries any number of scans at once.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/scan.h"
#include "client/target.h"
#include "client/tree.h"

namespace kavclient {

class AsyncScan;

// `threads` event loops (at least one), each an asio::io_context run by a thread of its own,
// and the thread that looks names up (getaddrinfo blocks; started at the first name that is
// not an address). Each scan runs on one loop, the loops taken in turn: a loop with one
// thread never wakes another to run a handler, which cost more CPU than the scans' own work
// when several threads shared one context. The destructor, which must not run on one of
// its threads, ends the scans in flight as cancelled (each `done` called), then stops.
class ScanEngine {
 public:
  explicit ScanEngine(unsigned threads = 1);
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  // The first loop, for work beside the scans.
  asio::io_context& context() { return loops_.front()->io; }
  // Scans begun and not ended yet (a scan ends just before its `done` is called).
  size_t scans() const;

 private:
  friend class AsyncScan;
  struct Loop {
    asio::io_context io{1};  // run by one thread
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    std::thread thread;
  };
  // The loop of the next scan.
  asio::io_context& next_loop();
  void begun(const std::shared_ptr<AsyncScan>& scan);
  void ended(const AsyncScan* scan);
  // Runs a look-up on the look-up thread, one after another.
  void look_up(std::function<void()> job);
  void look_ups();

  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<size_t> next_loop_{0};
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<const AsyncScan*, std::weak_ptr<AsyncScan>> scans_;
  std::deque<std::function<void()>> look_up_jobs_;
  bool stopping_ = false;
  std::thread look_up_thread_;
};

// One scan in flight.
class ScanHandle {
 public:
  explicit ScanHandle(std::weak_ptr<AsyncScan> scan) : scan_(std::move(scan)) {}
  // Thread-safe: the scan ends as at its deadline (the request in flight cut short, the
  // rest skipped, out_of_time); `done` is still called once. Nothing once it has ended.
  void cancel();

 private:
  std::weak_ptr<AsyncScan> scan_;
};

// Never blocks; `done` is called exactly once, on an engine thread, with the same Tree
// scan() would give; it must not throw. options.hangup_fd is not watched: cancel through the
// handle.
std::shared_ptr<ScanHandle> scan_async(ScanEngine& engine, const Target& target,
                                       const ScanOptions& options,
                                       std::function<void(Tree)> done);

}  // namespace kavclient
