// The agent stand-in: one thread accepts and answers connections one at a time.
#include "fuzz/fuzz_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_env.h"
#include "fuzz/fuzz_net.h"

namespace fuzz {

namespace {
constexpr size_t kRequestMax = 4096;
constexpr int kRequestWaitMs = 1000;
}  // namespace

agent_standin::agent_standin(size_t budget) : budget_(budget) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      listen(lfd, 8) != 0 || getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    fatal("agent stand-in on 127.0.0.1");
  port_ = ntohs(sin.sin_port);
  std::thread([this, lfd] { serve(lfd); }).detach();
}

void agent_standin::begin(std::vector<std::string> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  taken_ = 0;
  net_redirect(port_);
}

size_t agent_standin::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

namespace {
constexpr std::string_view kManyRequest = "FCGETM ";
}  // namespace

void agent_standin::serve(int lfd) {
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      fatal("agent stand-in accept");
    }
    pollfd p{fd, POLLIN, 0};
    char request[kRequestMax];
    ssize_t got = 0;
    if (poll(&p, 1, kRequestWaitMs) > 0) got = recv(fd, request, sizeof request, 0);
    // An agent from before the many-objects request: it is closed without a reply, as every
    // request such an agent does not know, and takes none of the replies.
    bool unknown = got >= ssize_t(kManyRequest.size()) &&
                   std::string_view(request, kManyRequest.size()) == kManyRequest;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!replies_.empty() && !unknown) reply = replies_[std::min(taken_, replies_.size() - 1)];
      if (!unknown) ++taken_;
      if (taken_ >= budget_) net_redirect(0);
    }
    if (!reply.empty()) (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    close(fd);
  }
}

}  // namespace fuzz
