// The connections on the loop. Each is a small state machine: a read is kept outstanding
// for as long as the connection lives (so a client's close is seen even while its request is
// being answered), requests are taken from the front of what has arrived one at a time, and
// one timer bounds whatever the connection waits for: its handshake and request, its answer's
// write, its next request when kept alive, its last bytes when closing.
#include "gateway/httpserver.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

namespace kavgate {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr const char* kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\nContent-Length: 44\r\n\r\n"
    "kavgate: too many connections from client.\n";
constexpr size_t kReadChunk = 16 << 10;
// After an accept fails (no descriptor left), the next is tried this much later.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// What a Responder needs of its connection, whatever its stream.
class Session {
 public:
  virtual ~Session() = default;
  virtual void deliver(uint64_t request, HttpResponse res) = 0;
  virtual void add_hangup(uint64_t request, std::function<void()> fn) = 0;
};

HttpResponse error_response(int status, const std::string& line) {
  HttpResponse r;
  r.status = status;
  r.set_content(line + "\n", "text/plain; charset=utf-8");
  return r;
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpLimits l, ClientCounts& c, RequestHandler h)
      : limits(l), clients(c), handler(std::move(h)) {}

  HttpLimits limits;
  ClientCounts& clients;
  RequestHandler handler;
  asio::io_context io{1};
  std::unique_ptr<asio::ssl::context> tls;  // null: plain
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::atomic<bool> stopped{false};

  void accept(tcp::acceptor& a);
  void retry_accept(tcp::acceptor& a);
};

namespace {

class SessionResponder : public Responder {
 public:
  SessionResponder(std::shared_ptr<Session> s, uint64_t request, HttpServer::Impl& server)
      : session_(std::move(s)), request_(request), server_(server) {}
  ~SessionResponder() override {
    if (!sent_) send(error_response(500, "internal error: the request was left unanswered"));
  }
  void send(HttpResponse res) override {
    if (sent_.exchange(true) || server_.stopped) return;
    asio::post(server_.io, [s = session_, n = request_, r = std::move(res)]() mutable {
      s->deliver(n, std::move(r));
    });
  }
  void on_hangup(std::function<void()> fn) override { session_->add_hangup(request_, std::move(fn)); }

 private:
  std::shared_ptr<Session> session_;
  uint64_t request_;
  HttpServer::Impl& server_;
  std::atomic<bool> sent_{false};
};

std::string address_of(const tcp::socket& s) {
  asio::error_code ec;
  tcp::endpoint e = s.remote_endpoint(ec);
  if (ec) return "";
  asio::ip::address a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

template <class Stream>
class Connection : public Session, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... Args>
  Connection(HttpServer::Impl& server, std::string client, Args&&... args)
      : server_(server), limits_(server.limits), client_(std::move(client)),
        stream_(std::forward<Args>(args)...), timer_(server.io) {}

  // counted: the connection holds one of its client's places (else it is refused).
  void start(bool counted) {
    counted_ = counted;
    request_start_ = Clock::now();
    started_ = true;
    arm(request_start_ + limits_.request_time);
    if (!counted) {
      if constexpr (kTls) {
        close_now();  // a TLS client gets no answer it could read
      } else {
        busy_ = true;
        write(kBusyAnswer, false);
      }
      return;
    }
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const asio::error_code& ec) {
                                if (ec || self->closed_) return self->close_now();
                                self->read();
                              });
    } else {
      read();
    }
  }

  void deliver(uint64_t request, HttpResponse res) override {
    if (closed_ || request != request_ || !busy_ || writing_) return;
    hangups_.clear();
    // Written even when the client's side has closed: it may only have shut down its sending
    // half, and to one that has gone the write just fails.
    // The head alone, the body written after it as it stands (a probe's is large).
    std::string head = serialize_response(
        res, keep_,
        keep_ ? int(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count())
              : 0,
        true);
    write(std::move(head), keep_, head_only_ ? std::string() : std::move(res.body));
  }

  void add_hangup(uint64_t request, std::function<void()> fn) override {
    if (request != request_ || !busy_) return;
    if (peer_gone_ || closed_) return fn();
    hangups_.push_back(std::move(fn));
  }

 private:
  tcp::socket& socket() {
    if constexpr (kTls) return stream_.next_layer(); else return stream_;
  }

  // The one timer: fires at `when` unless armed again or the connection closed first.
  void arm(Clock::time_point when) {
    uint64_t n = ++timer_arms_;
    timer_.expires_at(when);
    timer_.async_wait([self = this->shared_from_this(), n](const asio::error_code& ec) {
      if (ec || n != self->timer_arms_ || self->closed_) return;
      self->close_now();  // too slow, idle too long, or done lingering
    });
  }
  void disarm() {
    ++timer_arms_;
    timer_.cancel();
  }

  void read() {
    // While a request is answered, what the client sends next waits, bounded.
    if (reading_ || closed_ || in_.size() > limits_.parse.max_head + limits_.parse.max_body) return;
    reading_ = true;
    buffer_.resize(kReadChunk);
    stream_.async_read_some(asio::buffer(buffer_), [self = this->shared_from_this()](
                                                      const asio::error_code& ec, size_t n) {
      self->reading_ = false;
      self->on_read(ec, n);
    });
  }

  void on_read(const asio::error_code& ec, size_t n) {
    if (closed_) return;
    if (closing_) {
      // What still comes is dropped; a TLS connection's read ends before its shutdown.
      if (kTls) return tls_shutdown();
      return ec ? close_now() : read();
    }
    if (ec) {
      peer_gone_ = true;
      if (!busy_) return close_now();
      // The client left (or shut down its sending half) while its answer was being made:
      // whoever makes it may stop. The answer's write then closes the connection.
      std::vector<std::function<void()>> fns = std::move(hangups_);
      hangups_.clear();
      for (auto& fn : fns) fn();
      return;
    }
    if (!started_) {
      started_ = true;
      request_start_ = Clock::now();
      if (!busy_) arm(request_start_ + limits_.request_time);
    }
    in_.append(buffer_.data(), n);
    if (!busy_) next_request();
    read();
  }

  void next_request() {
    if (busy_ || closing_ || closed_) return;
    HttpRequest request;
    size_t used = 0;
    HttpParse p = parse_request(in_, limits_.parse, &request, &used);
    if (p == HttpParse::incomplete) return;
    busy_ = true;
    request_++;
    disarm();  // the handler's own time, not the connection's
    if (p != HttpParse::complete) {
      in_.clear();
      keep_ = false;
      head_only_ = false;
      int status = parse_status(p);
      return write(serialize_response(error_response(status, status_text(status)), false, 0,
                                      false),
                   false);
    }
    in_.erase(0, used);
    request.arrived = request_start_;
    // What already arrived of the next request counts from now.
    started_ = !in_.empty();
    if (started_) request_start_ = Clock::now();
    served_++;
    keep_ = request.keep_alive() && served_ < limits_.max_requests;
    head_only_ = request.method == "HEAD";
    auto reply = std::make_shared<SessionResponder>(this->shared_from_this(), request_, server_);
    try {
      server_.handler(request, reply);
    } catch (const std::exception& e) {
      reply->send(error_response(500, std::string("internal error: ") + e.what()));
    }
  }

  // Writes text, then body, out whole (each step bounded), then either takes the next
  // request or closes.
  void write(std::string text, bool keep, std::string body = {}) {
    out_ = std::move(text);
    body_ = std::move(body);
    written_ = 0;
    writing_ = true;
    keep_ = keep;
    write_some();
  }
  void write_some() {
    arm(Clock::now() + limits_.request_time);
    size_t head = std::min(written_, out_.size());
    std::array<asio::const_buffer, 2> rest = {
        asio::buffer(out_.data() + head, out_.size() - head),
        asio::buffer(body_.data() + (written_ - head), body_.size() - (written_ - head))};
    stream_.async_write_some(
        rest, [self = this->shared_from_this()](const asio::error_code& ec, size_t n) {
          if (self->closed_) return;
          if (ec) return self->close_now();
          self->written_ += n;
          if (self->written_ < self->out_.size() + self->body_.size()) return self->write_some();
          self->written();
        });
  }
  void written() {
    writing_ = false;
    busy_ = false;
    out_.clear();
    body_.clear();
    if (!keep_ || peer_gone_) return close_gracefully();
    arm(started_ ? request_start_ + limits_.request_time : Clock::now() + limits_.idle_time);
    next_request();
    read();
  }

  // The last answer is out: the sending side is closed and what still comes is dropped until
  // the client closes too, or the linger time ends.
  void close_gracefully() {
    closing_ = true;
    in_.clear();
    arm(Clock::now() + limits_.linger_time);
    if constexpr (kTls) {
      if (reading_) {
        socket().cancel();  // the read ends and starts the TLS shutdown
      } else {
        tls_shutdown();
      }
    } else {
      asio::error_code ignored;
      socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (peer_gone_) return close_now();
      read();
    }
  }
  void tls_shutdown() {
    if constexpr (kTls) {
      if (tls_shutdown_) return;
      tls_shutdown_ = true;
      stream_.async_shutdown([self = this->shared_from_this()](const asio::error_code&) {
        self->close_now();
      });
    }
  }

  void close_now() {
    if (closed_) return;
    closed_ = true;
    disarm();
    std::vector<std::function<void()>> fns = std::move(hangups_);
    hangups_.clear();
    for (auto& fn : fns) fn();
    asio::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    if (counted_) server_.clients.leave(client_);
    counted_ = false;
  }

  HttpServer::Impl& server_;
  const HttpLimits& limits_;
  std::string client_;
  Stream stream_;
  asio::steady_timer timer_;
  uint64_t timer_arms_ = 0;
  std::vector<char> buffer_;
  std::string in_;   // received, not yet taken as a request
  std::string out_;   // the answer being written: its head (or all of it)
  std::string body_;  // and its body
  size_t written_ = 0;
  Clock::time_point request_start_;  // when the request now arriving began to
  bool started_ = false;             // a request has begun to arrive
  uint64_t request_ = 0;             // the number of the request being answered
  unsigned served_ = 0;
  std::vector<std::function<void()>> hangups_;
  bool counted_ = false;
  bool reading_ = false, writing_ = false, busy_ = false, keep_ = false, head_only_ = false;
  bool peer_gone_ = false, closing_ = false, closed_ = false, tls_shutdown_ = false;
};

}  // namespace

void HttpServer::Impl::accept(tcp::acceptor& a) {
  a.async_accept([this, &a](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped) return;
    if (ec) return retry_accept(a);
    asio::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::string client = address_of(socket);
    bool counted = clients.enter(client);
    if (tls) {
      std::make_shared<Connection<TlsStream>>(*this, client, std::move(socket), *tls)->start(counted);
    } else {
      std::make_shared<Connection<tcp::socket>>(*this, client, std::move(socket))->start(counted);
    }
    accept(a);
  });
}

void HttpServer::Impl::retry_accept(tcp::acceptor& a) {
  auto timer = std::make_shared<asio::steady_timer>(io, kAcceptRetry);
  timer->async_wait([this, &a, timer](const asio::error_code& ec) {
    if (!ec && !stopped) accept(a);
  });
}

bool ClientCounts::enter(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepted_++;
  unsigned& n = open_[address];
  if (n >= cap_) {
    if (n == 0) open_.erase(address);
    return false;
  }
  n++;
  total_++;
  return true;
}

unsigned ClientCounts::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

uint64_t ClientCounts::accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void ClientCounts::leave(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(address);
  if (it == open_.end()) return;
  total_--;
  if (--it->second == 0) open_.erase(it);
}

HttpServer::HttpServer(HttpLimits limits, ClientCounts& clients, RequestHandler handler,
                       std::function<void(SSL_CTX*)> tls_setup)
    : impl_(std::make_unique<Impl>(limits, clients, std::move(handler))) {
  if (tls_setup) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_setup(impl_->tls->native_handle());
  }
}

HttpServer::~HttpServer() {
  impl_->stopped = true;
}

bool HttpServer::listen(const std::string& host, int port, std::string* error) {
  std::string where = "cannot listen on " + host + " port " + std::to_string(port);
  asio::error_code ec;
  tcp::resolver resolver(impl_->io);
  auto found = resolver.resolve(host.empty() ? "0.0.0.0" : host, std::to_string(port),
                                tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    *error = where + ": " + (ec ? ec.message() : "no address");
    return false;
  }
  tcp::endpoint endpoint = found.begin()->endpoint();
  auto a = std::make_unique<tcp::acceptor>(impl_->io);
  // Address reuse only: SO_REUSEPORT would let a second kavgate share the port unnoticed,
  // each with its own wrap offsets.
  a->open(endpoint.protocol(), ec);
  if (!ec) a->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a->bind(endpoint, ec);
  if (ec) {
    *error = where;
    return false;
  }
  a->listen(kListenBacklog, ec);
  if (ec) {
    *error = where + " with a backlog of " + std::to_string(kListenBacklog);
    return false;
  }
  impl_->acceptors.push_back(std::move(a));
  return true;
}

void HttpServer::run() {
  for (auto& a : impl_->acceptors) impl_->accept(*a);
  impl_->io.run();
  impl_->stopped = true;
}

void HttpServer::stop() {
  impl_->stopped = true;
  impl_->io.stop();
}

void HttpServer::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void HttpServer::at(Clock::time_point when, std::function<void()> fn) {
  // The timer is made on the loop, as every I/O object is used from there only.
  asio::post(impl_->io, [io = &impl_->io, when, fn = std::move(fn)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(*io, when);
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code& ec) {
      if (!ec) fn();
    });
  });
}

}  // namespace kavgate
