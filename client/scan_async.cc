// The asynchronous scan: the scan's steps driven on the engine's event loop. Every handler
// of one scan runs on its strand, so the steps see one call at a time as they do in the
// blocking scan. A request is the one-shot exchange of client/request.h, its steps
// non-blocking and its whole exchange bounded by one timer; its errors read as request()'s.
// An exchange makes few system calls: over loopback a connection is made by the time
// connect returns (a second connect says so), the request goes out in one send, and the
// reply is read only once the socket is readable, so no read comes back empty-handed.
#include "client/scan_async.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <map>

#include "client/request.h"
#include "client/scan_steps.h"

namespace kavclient {

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::io_context::executor_type>;

// Whether host is an address (no look-up, so getaddrinfo returns at once).
bool is_address(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// One exchange with the agent: the addresses of the endpoint in order, starting with the
// one that answered last, until one accepts the connection; all of it before one deadline.
class AsyncRequest : public std::enable_shared_from_this<AsyncRequest> {
 public:
  using Done = std::function<void(Reply)>;
  // text must stay until done is called.
  AsyncRequest(const Strand& strand, const Endpoint& endpoint, std::string_view text,
               const RequestOptions& options)
      : socket_(strand), timer_(strand), endpoint_(endpoint), text_(text), options_(options) {}

  // done: called once with the reply, on the strand.
  void start(Done done);
  // Ends the exchange as its time-out would (on the strand).
  void abort();

 private:
  enum class Stage { connect, send, reply };
  void attempt();
  // Connects the open socket to address: the outcome posted to connected().
  void connect(const Address& address);
  void connected(const std::error_code& ec);
  // Sends what is left of the request, waiting for room when the socket has none.
  void send_rest();
  // Waits for the reply's bytes, then reads them.
  void await_reply();
  void read_reply();
  // Takes n bytes read into receive_buffer; false once the exchange is complete.
  bool take(size_t n);
  void receive_failed(const std::error_code& ec);
  // The step's error; a closed socket after abort() or the time-out is the time-out.
  Error error_of(const std::error_code& ec, ErrorKind kind, const std::string& step) const;
  void complete();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  const Endpoint& endpoint_;
  std::string_view text_;
  RequestOptions options_;
  Done done_;
  Stage stage_ = Stage::connect;
  size_t tried_ = 0;  // addresses tried so far
  size_t index_ = 0;  // the address being tried
  size_t sent_ = 0;   // request bytes sent
  bool timed_out_ = false;
  bool completed_ = false;
  Reply reply_;
};

// What one receive reads, shared by the exchanges of a loop's thread: each takes its bytes
// out before it returns to the loop.
constexpr size_t kReceiveBytes = 16384;
thread_local std::array<char, kReceiveBytes> receive_buffer;

void AsyncRequest::start(Done done) {
  done_ = std::move(done);
  if (endpoint_.addresses().empty()) {
    reply_.error.kind = ErrorKind::resolve;
    reply_.error.message = "no address";
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->complete(); });
    return;
  }
  timer_.expires_at(Clock::now() + options_.timeout);
  timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
    if (!ec) self->abort();
  });
  size_t first = endpoint_.preferred();
  index_ = first < endpoint_.addresses().size() ? first : 0;
  attempt();
}

void AsyncRequest::abort() {
  if (completed_) return;
  timed_out_ = true;
  std::error_code ignored;
  socket_.close(ignored);  // the pending step ends with operation_aborted
}

Error AsyncRequest::error_of(const std::error_code& ec, ErrorKind kind,
                             const std::string& step) const {
  if (timed_out_) return step_timeout(step, options_.timeout);
  int err = ec.category() == asio::system_category() ? ec.value() : EIO;
  return step_error(kind, step, err);
}

void AsyncRequest::attempt() {
  const Address& address = endpoint_.addresses()[index_];
  ++tried_;
  stage_ = Stage::connect;
  std::error_code ec;
  if (socket_.is_open()) socket_.close(ec);
  bool v6 = address.storage.ss_family == AF_INET6;
  socket_.open(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), ec);
  if (ec) {
    reply_.error = step_error(ErrorKind::unreachable, "socket", ec.value());
    connected(ec);
    return;
  }
  // Non-blocking from the start, as the first asynchronous step would make it.
  socket_.non_blocking(true, ec);
  if (ec) {
    reply_.error = step_error(ErrorKind::unreachable, "socket", ec.value());
    socket_.close(ec);
    connected(asio::error::bad_descriptor);
    return;
  }
  connect(address);
}

void AsyncRequest::connect(const Address& address) {
  auto sockaddr_of = reinterpret_cast<const sockaddr*>(&address.storage);
  int fd = socket_.native_handle();
  std::error_code ec;
  if (::connect(fd, sockaddr_of, address.length) != 0) {
    int err = errno;
    // Over loopback the handshake is over by now: the second call tells (EISCONN).
    if (err == EINPROGRESS) err = ::connect(fd, sockaddr_of, address.length) == 0 ? EISCONN : errno;
    if (err == EALREADY || err == EINPROGRESS) {
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const std::error_code& e) {
                           std::error_code outcome = e;
                           int err = 0;
                           socklen_t length = sizeof err;
                           if (!e && getsockopt(self->socket_.native_handle(), SOL_SOCKET, SO_ERROR,
                                                &err, &length) != 0)
                             err = errno;
                           if (err != 0) outcome = std::error_code(err, asio::system_category());
                           self->connected(outcome);
                         });
      return;
    }
    if (err != EISCONN) ec = std::error_code(err, asio::system_category());
  }
  // Told on the strand after this call, as a connect that waited would be.
  asio::post(socket_.get_executor(), [self = shared_from_this(), ec] {
    self->connected(self->timed_out_ ? std::error_code(asio::error::operation_aborted) : ec);
  });
}

void AsyncRequest::connected(const std::error_code& ec) {
  const Address& address = endpoint_.addresses()[index_];
  if (ec) {
    std::string step = "connect " + address.text();
    int err = ec.category() == asio::system_category() ? ec.value() : EIO;
    if (timed_out_) {
      reply_.error = step_timeout(step, options_.timeout);
    } else if (socket_.is_open()) {
      reply_.error = step_error(connect_error_kind(err), step, err);
    }  // else the socket could not be made: attempt() said why
    // Another address may still answer; a spent time-out leaves none.
    if (!timed_out_ && tried_ < endpoint_.addresses().size()) {
      index_ = (index_ + 1) % endpoint_.addresses().size();
      attempt();
      return;
    }
    complete();
    return;
  }
  endpoint_.prefer(index_);
  reply_.address = address.text();
  reply_.error = {};
  stage_ = Stage::send;
  sent_ = 0;
  send_rest();
}

void AsyncRequest::send_rest() {
  while (sent_ < text_.size()) {
    std::error_code ec;
    size_t n = socket_.send(asio::buffer(text_.data() + sent_, text_.size() - sent_), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const std::error_code& e) {
                           if (!e) return self->send_rest();
                           self->reply_.error = self->error_of(e, ErrorKind::send, "send");
                           self->complete();
                         });
      return;
    }
    if (ec) {
      reply_.error = error_of(ec, ErrorKind::send, "send");
      complete();
      return;
    }
    sent_ += n;
  }
  stage_ = Stage::reply;
  await_reply();
}

void AsyncRequest::await_reply() {
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const std::error_code& e) {
                       if (e) return self->receive_failed(e);
                       self->read_reply();
                     });
}

void AsyncRequest::read_reply() {
  for (;;) {
    std::error_code ec;
    size_t n = socket_.receive(asio::buffer(receive_buffer), 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return await_reply();
    if (ec) return receive_failed(ec);
    if (n == 0 || !take(n)) {  // n == 0: the agent closed, the reply is whole
      complete();
      return;
    }
  }
}

bool AsyncRequest::take(size_t n) {
  size_t room = options_.limit - reply_.data.size();
  size_t taken = std::min(room, n);
  reply_.data.append(receive_buffer.data(), taken);
  if (taken < n || reply_.data.size() >= options_.limit) {
    reply_.cut = taken < n;
    return false;
  }
  return true;
}

void AsyncRequest::receive_failed(const std::error_code& ec) {
  // An end the socket reports as an error still ends the reply.
  if (ec == asio::error::eof) return complete();
  // A reset after the reply arrived whole still leaves the reply.
  if (!timed_out_ && ec == asio::error::connection_reset && !reply_.data.empty()) return complete();
  reply_.error = error_of(ec, ErrorKind::receive, "reply");
  complete();
}

void AsyncRequest::complete() {
  if (completed_) return;
  completed_ = true;
  timer_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  Done done = std::move(done_);  // whatever it holds goes with this call
  done(std::move(reply_));
}

}  // namespace

// One scan: the steps, its requests in flight, and where the levels and the event log
// stand. Lives as long as a handler of it is pending.
class AsyncScan : public std::enable_shared_from_this<AsyncScan> {
 public:
  AsyncScan(ScanEngine& engine, const Target& target, const ScanOptions& options,
            std::function<void(Tree)> done)
      : engine_(engine),
        strand_(asio::make_strand(engine.next_loop())),
        target_(target),
        options_(options),
        done_(std::move(done)),
        steps_(options_, tree_, [this] { return cancelled_.load(); }) {}

  void start();
  void cancel();

 private:
  void resolved(Endpoint endpoint, const Error* error);
  void send(Exchange exchange, std::function<void(const Exchange&, const Reply&)> then);
  // Hands out the level's exchanges (up to `parallel` of values asked one by one), and
  // moves on to the next level once one is done.
  void pump();
  void read_events();
  void finish_if_done();

  ScanEngine& engine_;
  Strand strand_;
  Target target_;
  ScanOptions options_;
  Tree tree_;
  std::function<void(Tree)> done_;
  std::atomic<bool> cancelled_{false};
  ScanSteps steps_;
  Endpoint endpoint_;
  std::map<const AsyncRequest*, std::shared_ptr<AsyncRequest>> requests_;  // in flight
  unsigned level_in_flight_ = 0;
  bool levels_done_ = false;
  bool events_begun_ = false;
  bool events_done_ = false;
  bool finished_ = false;
};

void AsyncScan::start() {
  auto self = shared_from_this();
  engine_.begun(self);
  if (is_address(target_.host)) {
    asio::post(strand_, [self] {
      Endpoint endpoint;
      Error error;
      bool ok = Endpoint::resolve(self->target_, &endpoint, &error);
      self->resolved(std::move(endpoint), ok ? nullptr : &error);
    });
    return;
  }
  engine_.look_up([self] {
    auto endpoint = std::make_shared<Endpoint>();
    auto error = std::make_shared<Error>();
    bool ok = Endpoint::resolve(self->target_, endpoint.get(), error.get());
    asio::post(self->strand_, [self, endpoint, error, ok] {
      self->resolved(std::move(*endpoint), ok ? nullptr : error.get());
    });
  });
}

void AsyncScan::cancel() {
  cancelled_ = true;
  asio::post(strand_, [self = shared_from_this()] {
    for (auto& [key, request] : self->requests_) request->abort();
  });
}

void AsyncScan::resolved(Endpoint endpoint, const Error* error) {
  endpoint_ = std::move(endpoint);
  steps_.start(target_, error);
  std::optional<Exchange> rev = steps_.rev();
  auto after_rev = [this] {
    if (!steps_.reachable()) {
      levels_done_ = events_done_ = true;
      finish_if_done();
      return;
    }
    steps_.next_level();
    pump();
  };
  if (!rev) {
    after_rev();
    return;
  }
  send(std::move(*rev), [this, after_rev](const Exchange& ex, const Reply& reply) {
    steps_.take_rev(ex, reply);
    after_rev();
  });
}

void AsyncScan::send(Exchange exchange, std::function<void(const Exchange&, const Reply&)> then) {
  auto ex = std::make_shared<Exchange>(std::move(exchange));
  auto request = std::make_shared<AsyncRequest>(strand_, endpoint_, ex->text, ex->options);
  AsyncRequest* key = request.get();
  requests_.emplace(key, request);
  request->start([self = shared_from_this(), key, ex, then = std::move(then)](Reply reply) {
    self->requests_.erase(key);
    then(*ex, reply);
  });
}

void AsyncScan::pump() {
  while (!levels_done_) {
    while (level_in_flight_ < steps_.parallel()) {
      std::optional<Exchange> ex = steps_.next_exchange();
      if (!ex) break;
      ++level_in_flight_;
      send(std::move(*ex), [this](const Exchange& e, const Reply& reply) {
        --level_in_flight_;
        steps_.take(e, reply);
        pump();
      });
    }
    if (!steps_.level_done()) return;  // replies to come
    if (!events_begun_ && steps_.events_beside()) read_events();
    if (!steps_.next_level()) {
      levels_done_ = true;
      if (!events_begun_) read_events();
    }
  }
  finish_if_done();
}

void AsyncScan::read_events() {
  events_begun_ = true;
  std::optional<Exchange> ex = steps_.next_event();
  if (!ex) {
    events_done_ = true;
    finish_if_done();
    return;
  }
  send(std::move(*ex), [this](const Exchange& e, const Reply& reply) {
    steps_.take_event(e, reply);
    read_events();
  });
}

void AsyncScan::finish_if_done() {
  if (finished_ || !levels_done_ || !events_done_) return;
  finished_ = true;
  steps_.finish();
  std::function<void(Tree)> done = std::move(done_);
  // Counted out first, so that whoever `done` tells finds the engine without it; the
  // engine's destructor still waits for this thread.
  engine_.ended(this);
  done(std::move(tree_));
}

void ScanHandle::cancel() {
  if (std::shared_ptr<AsyncScan> scan = scan_.lock()) scan->cancel();
}

ScanEngine::ScanEngine(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    loops_.push_back(std::make_unique<Loop>());
    Loop& loop = *loops_.back();
    loop.thread = std::thread([&loop] { loop.io.run(); });
  }
}

asio::io_context& ScanEngine::next_loop() {
  return loops_[next_loop_++ % loops_.size()]->io;
}

ScanEngine::~ScanEngine() {
  std::vector<std::shared_ptr<AsyncScan>> live;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, weak] : scans_) {
      if (std::shared_ptr<AsyncScan> scan = weak.lock()) live.push_back(scan);
    }
  }
  for (const std::shared_ptr<AsyncScan>& scan : live) scan->cancel();
  live.clear();
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return scans_.empty(); });
    stopping_ = true;
  }
  changed_.notify_all();
  if (look_up_thread_.joinable()) look_up_thread_.join();
  for (auto& loop : loops_) loop->work.reset();
  for (auto& loop : loops_) loop->thread.join();
}

size_t ScanEngine::scans() const {
  std::lock_guard<std::mutex> lock(mu_);
  return scans_.size();
}

void ScanEngine::begun(const std::shared_ptr<AsyncScan>& scan) {
  std::lock_guard<std::mutex> lock(mu_);
  scans_[scan.get()] = scan;
}

void ScanEngine::ended(const AsyncScan* scan) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    scans_.erase(scan);
  }
  changed_.notify_all();
}

void ScanEngine::look_up(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    look_up_jobs_.push_back(std::move(job));
    if (!look_up_thread_.joinable()) look_up_thread_ = std::thread([this] { look_ups(); });
  }
  changed_.notify_all();
}

void ScanEngine::look_ups() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !look_up_jobs_.empty(); });
    if (look_up_jobs_.empty()) return;
    std::function<void()> job = std::move(look_up_jobs_.front());
    look_up_jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

std::shared_ptr<ScanHandle> scan_async(ScanEngine& engine, const Target& target,
                                       const ScanOptions& options,
                                       std::function<void(Tree)> done) {
  auto scan = std::make_shared<AsyncScan>(engine, target, options, std::move(done));
  scan->start();
  return std::make_shared<ScanHandle>(scan);
}

}  // namespace kavclient
