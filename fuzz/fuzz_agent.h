// An in-process stand-in of an agent for the client harnesses: it listens on 127.0.0.1
// (fuzz_net.h sends the clients' connections there), takes one request per connection and
// answers it with the next of the replies it was given (the last one answers every request
// after it), then closes. It knows no FCGETM: such a request is closed without a reply, as an
// agent from before it does, so the clients ask it one value per request. After a
// budget of requests per input it stops taking connections, so that a client that loops
// on what it was told meets refused connections from then on and comes back quickly.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace fuzz {

class agent_standin {
 public:
  explicit agent_standin(size_t budget);
  agent_standin(const agent_standin&) = delete;
  agent_standin& operator=(const agent_standin&) = delete;

  // The replies of the next input (none: every connection is closed without one), and
  // connections are taken again.
  void begin(std::vector<std::string> replies);
  // Requests taken since begin.
  size_t requests();

 private:
  void serve(int lfd);

  size_t budget_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> replies_;
  size_t taken_ = 0;
};

}  // namespace fuzz
