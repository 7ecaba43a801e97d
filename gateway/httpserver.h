// kavgate's HTTP server: one event loop (standalone Asio) for every connection of every
// listening address, plain or TLS. A connection costs a descriptor, a timer and its
// buffers, never a thread: it is kept alive between requests (until an idle time-out or a
// number of requests), bounded while its request or TLS handshake arrives, capped per client
// address, and its requests are answered in order. A handler runs on the loop and may
// answer later, from any thread, through its Responder; it hears when its client leaves
// first, so that work done for nobody can be cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/httpmessage.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace kavgate {

// Listen backlog, as the agent's: a burst of scrapes waits in the kernel, not refused.
inline constexpr int kListenBacklog = 511;

// Connections by client address, each counted while it is open.
class ClientCounts {
 public:
  explicit ClientCounts(unsigned cap) : cap_(cap) {}
  // False (nothing counted) when `address` already holds the cap.
  bool enter(const std::string& address);
  void leave(const std::string& address);
  // Connections counted now, from every address.
  unsigned open() const;
  // Every connection that asked to enter, refused ones included.
  uint64_t accepted() const;

 private:
  unsigned cap_;
  unsigned total_ = 0;
  uint64_t accepted_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> open_;
};

struct HttpLimits {
  // From a connection's accept (or a kept one's first byte of a request) to the request's
  // whole head and body, a TLS handshake included; also the longest an answer's write may
  // make no progress.
  std::chrono::milliseconds request_time{std::chrono::seconds(5)};
  // How long a kept-alive connection may wait for its next request: above Prometheus'
  // usual scrape intervals, so each target's connection is reused from scrape to scrape.
  std::chrono::milliseconds idle_time{std::chrono::minutes(5)};
  // After the last answer of a closing connection, what its client still sends is read and
  // dropped this long (closed with a request unread, the answer could be lost to a reset).
  std::chrono::milliseconds linger_time{std::chrono::seconds(1)};
  // Requests on one connection; the last one's answer closes it.
  unsigned max_requests = 1000;
  HttpParseLimits parse;
};

// The answer to one request. send may be called from any thread, once (later calls do
// nothing); a Responder dropped unanswered answers 500.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void send(HttpResponse res) = 0;
  // On the loop only: fn runs on the loop when the client closes its connection before the
  // answer (at once when it already has).
  virtual void on_hangup(std::function<void()> fn) = 0;
};
using Reply = std::shared_ptr<Responder>;

// Runs on the loop for each request, in order per connection; must not block.
using RequestHandler = std::function<void(HttpRequest& request, Reply reply)>;

class HttpServer {
 public:
  // tls_setup (when given) prepares the SSL_CTX that each TLS connection's handshake starts
  // from; every listener is then TLS.
  HttpServer(HttpLimits limits, ClientCounts& clients, RequestHandler handler,
             std::function<void(SSL_CTX*)> tls_setup = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port ("" every address); false with *error set.
  bool listen(const std::string& host, int port, std::string* error);
  // Serves on the calling thread until stop().
  void run();
  // From any thread.
  void stop();
  // Runs fn on the loop.
  void post(std::function<void()> fn);
  // Runs fn on the loop at `when` (any thread may ask).
  void at(std::chrono::steady_clock::time_point when, std::function<void()> fn);

  struct Impl;  // the loop and its listeners, seen by the connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavgate
