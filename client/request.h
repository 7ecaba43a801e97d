// The one-shot request of the agent's protocol: one TCP connection per request,
// connect, send the text in one write, read the reply until the agent closes,
// close; the whole exchange bounded by one time-out. Errors are values. A client
// that shows its own trace of the exchange (the console's debug lines) gets every
// step's result through an optional callback.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "client/target.h"

namespace kavclient {

// Replies are small (at most 4 KiB from the object tree); files served by GET can be
// larger. Beyond the limit the reply is cut and the connection closed.
constexpr size_t kReplyLimit = 1 << 20;
constexpr std::chrono::milliseconds kDefaultTimeout{10000};
// The most bytes one read of the drain takes (each read is one trace call).
constexpr size_t kDrainChunk = 4096;

// The steps of one exchange with one address, in the order they happen.
enum class Step {
  socket,   // result: the descriptor, or -1
  connect,  // 0, or -1
  send,     // bytes sent, or -1
  receive,  // bytes of one receive, 0 when the agent closed, or -1
  drain,    // bytes of one chunk read and discarded before the close
};

// What one step gave. A time-out of the step is a result of -1 with ETIMEDOUT.
struct StepResult {
  Step step;
  long result;
  int sys_errno;          // the step's error when result is -1, else 0
  std::string_view data;  // receive and drain: the bytes of this read
};

// Called after every step, on the calling thread; must not throw.
using RequestTrace = std::function<void(const StepResult&)>;

struct RequestOptions {
  std::chrono::milliseconds timeout = kDefaultTimeout;  // the whole exchange
  size_t limit = kReplyLimit;                           // most reply bytes kept
  // Take what the first receive returns, at most limit bytes, as the console does;
  // what the agent sends beyond it is left to the drain (or to the close).
  bool one_receive = false;
  // Before the close: shut the sending direction down, then read and discard what
  // is already waiting, without waiting for more (a peer that sees its reply read
  // to the end closes cleanly instead of meeting a reset).
  bool drain = false;
  RequestTrace trace;  // empty: no trace
  // Watched beside the agent's socket in every wait (-1: none): once this descriptor's peer
  // hangs up, the exchange ends as if its time-out had come.
  int hangup_fd = -1;
};

// The errors of an exchange's steps as request() gives them, for a client that runs the
// exchange itself (the asynchronous scan): "STEP: <strerror>", "STEP: time-out after N ms",
// and the kind of a failed connect (refused, else unreachable).
Error step_error(ErrorKind kind, const std::string& step, int err);
Error step_timeout(const std::string& step, std::chrono::milliseconds timeout);
ErrorKind connect_error_kind(int err);

// Whether fd (a connected socket) was closed or shut down by its peer; false for -1.
bool hung_up(int fd);

struct Reply {
  Error error;          // kind none: data is the reply
  std::string data;     // every byte; empty when the agent closed without a reply
  bool cut = false;     // the agent sent more than was kept (the limit; the drain)
  std::string address;  // the address that answered ("127.0.0.1:5678")
  bool ok() const { return !error; }
};

// One request to an endpoint, trying its addresses in order (starting with the one
// that answered last) until one accepts the connection.
Reply request(const Endpoint& endpoint, std::string_view text, const RequestOptions& options = {});
// Resolves the target, then as above.
Reply request(const Target& target, std::string_view text, const RequestOptions& options = {});
// One request to one address (a client that picked it itself).
Reply request(const Address& address, std::string_view text, const RequestOptions& options = {});

}  // namespace kavclient
