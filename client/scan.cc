// The blocking scan: the steps of client/scan_steps.h over the one-shot request, level by
// level, each level's exchanges in order (values asked one by one up to `parallel` at once),
// the event log on a thread of its own where it is read beside the levels.
#include "client/scan.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "client/request.h"
#include "client/scan_steps.h"

namespace kavclient {

namespace {

class BlockingScan {
 public:
  BlockingScan(const Endpoint& endpoint, const ScanOptions& options, Tree& tree)
      : endpoint_(endpoint),
        steps_(options, tree, [fd = options.hangup_fd] { return hung_up(fd); }) {}

  void run(const Target& target, const Error* resolve_error);

 private:
  void level();
  // Sends what `next` hands out, one after another, until it hands out nothing; `take`
  // takes each reply. The steps are called under the lock, the request outside it.
  template <class Next, class Take>
  void exchanges(Next next, Take take);
  // The level's exchanges until it has none left to hand out.
  void work();
  void read_events();

  const Endpoint& endpoint_;
  std::mutex mu_;  // the steps, between the level's threads and the event log's
  ScanSteps steps_;
};

void BlockingScan::run(const Target& target, const Error* resolve_error) {
  steps_.start(target, resolve_error);
  if (std::optional<Exchange> rev = steps_.rev())
    steps_.take_rev(*rev, request(endpoint_, rev->text, rev->options));
  if (!steps_.reachable()) {
    steps_.finish();
    return;
  }
  std::thread events;
  while (steps_.next_level()) {
    level();
    if (!events.joinable() && steps_.events_beside()) {
      try {
        events = std::thread([this] { read_events(); });
      } catch (const std::system_error&) {
        // read after the levels instead
      }
    }
  }
  if (events.joinable()) {
    events.join();
  } else {
    read_events();
  }
  steps_.finish();
}

template <class Next, class Take>
void BlockingScan::exchanges(Next next, Take take) {
  std::unique_lock<std::mutex> lock(mu_);
  while (std::optional<Exchange> ex = next()) {
    lock.unlock();
    Reply reply = request(endpoint_, ex->text, ex->options);
    lock.lock();
    take(*ex, reply);
  }
}

void BlockingScan::work() {
  exchanges([this] { return steps_.next_exchange(); },
            [this](const Exchange& ex, const Reply& reply) { steps_.take(ex, reply); });
}

void BlockingScan::level() {
  // FCGETM exchanges one after another while the agent may answer them.
  exchanges(
      [this] { return steps_.asks_many() ? steps_.next_exchange() : std::nullopt; },
      [this](const Exchange& ex, const Reply& reply) { steps_.take(ex, reply); });
  if (steps_.parallel() <= 1) {
    work();
    return;
  }
  // Exchanges are handed out in order, so they are also sent in order.
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < steps_.parallel(); ++k) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still does the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

void BlockingScan::read_events() {
  exchanges([this] { return steps_.next_event(); },
            [this](const Exchange& ex, const Reply& reply) { steps_.take_event(ex, reply); });
}

}  // namespace

Tree scan(const Endpoint& endpoint, const ScanOptions& options) {
  Tree tree;
  BlockingScan(endpoint, options, tree).run(endpoint.target(), nullptr);
  return tree;
}

Tree scan(const Target& target, const ScanOptions& options) {
  Endpoint endpoint;
  Error error;
  Tree tree;
  bool resolved = Endpoint::resolve(target, &endpoint, &error);
  BlockingScan(endpoint, options, tree).run(target, resolved ? nullptr : &error);
  return tree;
}

}  // namespace kavclient
