// kavgate's connections under cpp-httplib's listener: each on a thread of its own from the
// moment it is accepted (nothing queues behind a probe, so /-/healthy, /-/ready and /metrics
// answer whatever the probes do), at most a few from one client address, a bound on the
// time a request (or a TLS handshake) may take to arrive, and what a handler needs to know
// of its connection: when it arrived and whether its client is still there.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "gateway/wrap.h"

namespace kavgate {

// Listen backlog, as the agent's: a burst of scrapes waits in the kernel, not refused.
inline constexpr int kListenBacklog = 511;

// The connection the calling thread serves; null outside one.
struct Connection {
  int fd = -1;
  Clock::time_point arrived;  // when it was accepted
};
const Connection* current_connection();

// Connections by client address, each counted while it is open.
class ClientCounts {
 public:
  explicit ClientCounts(unsigned cap) : cap_(cap) {}
  // False (nothing counted) when `address` already holds the cap.
  bool enter(const std::string& address);
  void leave(const std::string& address);
  // Connections counted now, from every address.
  unsigned open() const;

 private:
  unsigned cap_;
  unsigned total_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> open_;
};

// cpp-httplib's task queue: a thread for each connection, none waiting for another.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override;
  // Waits for the connections still being served.
  void shutdown() override;

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned running_ = 0;
};

struct ConnectionLimits {
  ClientCounts* clients;                  // shared by every listener
  std::chrono::milliseconds request_time;  // from accept to the whole request (and handshake)
  std::chrono::milliseconds io_time;       // each read or write of the answer
};

// Serves one accepted connection, plain (ssl null) or TLS over a context from ssl; closes
// it. Takes the place of cpp-httplib's own connection handling in GateServer.
using RequestProcessor =
    std::function<bool(httplib::Stream&, bool& connection_closed, SSL* ssl)>;
bool serve_connection(int fd, SSL_CTX* ssl, const ConnectionLimits& limits,
                      const RequestProcessor& process);

// A cpp-httplib server (Server or SSLServer) whose connections go through serve_connection.
template <class Base>
class GateServer : public Base {
 public:
  template <class... Args>
  GateServer(ConnectionLimits limits, Args&&... args)
      : Base(std::forward<Args>(args)...), limits_(limits) {
    this->new_task_queue = [] { return new ConnectionThreads; };
  }
  // After bind_to_port: the backlog cpp-httplib gave is widened.
  bool widen_backlog() { return ::listen(this->svr_sock_, kListenBacklog) == 0; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* ctx = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) ctx = this->ssl_context();
    return serve_connection(sock, ctx, limits_,
                            [this](httplib::Stream& s, bool& closed, SSL* ssl) {
                              return this->process_request(s, true, closed,
                                                           [ssl](httplib::Request& r) {
                                                             if (ssl) r.ssl = ssl;
                                                           });
                            });
  }

  ConnectionLimits limits_;
};

}  // namespace kavgate
