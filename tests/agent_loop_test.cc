// The event loop through real sockets: clients that send nothing, read slowly, never
// read or reset do not hold anyone else; the connection cap; the halt with connections
// open; every descriptor given back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_support.h"
#include "tests/fc_support.h"

namespace {

using agent::Agent;
using Clock = std::chrono::steady_clock;

constexpr int kSmallWindow = 4096;  // receive buffer of a slow reader
const std::string kRev = "3.3 Build 40";
const std::string kOk = "HTTP/1.0 200 OK\n\n";

std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

long ms_since(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Connections held open by the test, closed when it ends.
class Clients {
 public:
  ~Clients() {
    for (int fd : fds_) close(fd);
  }
  // n connections that send nothing; false when one could not connect.
  bool silent(int port, int n) {
    for (int i = 0; i < n; i++) {
      int fd = e2e::connect_tcp(port);
      if (fd < 0) return false;
      fds_.push_back(fd);
    }
    return true;
  }
  // A GET of path on a small receive window that has read the status line and no more.
  bool slow_get(int port, const std::string& path) {
    int fd = e2e::connect_tcp_small(port, kSmallWindow);
    if (fd < 0) return false;
    fds_.push_back(fd);
    std::string req = "GET " + path;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      return false;
    char head[17];
    return recv(fd, head, sizeof head, MSG_WAITALL) == 17 && std::string(head, 17) == kOk;
  }
  const std::vector<int>& fds() const { return fds_; }
  int take_last() {
    int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }

 private:
  std::vector<int> fds_;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

using agent::wait_fds;

TEST(Loop, SilentClientsAndASlowReaderDoNotHoldAnyoneElse) {
  // Long windows: before the event loop each of them held the agent for its window.
  Agent a({"-base", "."}, "20");
  ASSERT_TRUE(a.up());
  const std::string big = bytes_of(4 << 20);
  a.dir().write("big.bin", big);
  Clients c;
  ASSERT_TRUE(c.silent(a.port(), 50));
  ASSERT_TRUE(c.slow_get(a.port(), "/big.bin"));
  auto t0 = Clock::now();
  EXPECT_EQ(a.req("REV"), kRev);
  EXPECT_EQ(a.req("ECHO after"), " after");
  EXPECT_LT(ms_since(t0), 5000) << "a receive window is 20 s";
  // The slow reader still gets its whole file, byte for byte, as it reads on.
  int slow = c.fds().back();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(e2e::read_all(slow, 60000), big);
  // The silent ones are still in their windows.
  for (int fd : c.fds()) {
    if (fd == slow) continue;
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
  }
}

TEST(Loop, RequestsThatCompleteLaterAreServedInTheirTurn) {
  Agent a({}, "20");
  ASSERT_TRUE(a.up());
  int first = e2e::connect_tcp(a.port());  // connected first, its request comes last
  ASSERT_GE(first, 0);
  int second = e2e::connect_tcp(a.port());
  ASSERT_GE(second, 0);
  ASSERT_EQ(send(second, "ECHO2", 5, 0), 5);
  EXPECT_EQ(e2e::read_all(second, 10000), "2");
  ASSERT_EQ(send(first, "ECHO1", 5, 0), 5);
  EXPECT_EQ(e2e::read_all(first, 10000), "1");
  close(first);
  close(second);
  EXPECT_EQ(a.req("STATS ECHO"), "ECHO;2");
}

TEST(Loop, AZeroWindowLooksOnceAtTheAccept) {
  fc::Options o;
  o.agent = {"-rxto", "0"};
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  // With a zero window a request must already be there when its connection is taken,
  // so every connection below is made and written while the agent is stopped: what the
  // agent finds at the accept never depends on how the machine schedules the test.
  e2e::Process& agent = sys.agent();
  // An object request whose answer the driver delays holds the loop meanwhile: the
  // connections made in that time are accepted after it, one with its request there.
  ASSERT_EQ(sys.ctl("delay FCPH_GET_PORT_SPEED_REQ 1500"), "ok");
  agent.signal(SIGSTOP);
  int held = e2e::connect_tcp(sys.port());
  ASSERT_GE(held, 0);
  const std::string get = "FCGET " + fc::kTree + "3.5.1.3." + fc::kPort;
  ASSERT_EQ(send(held, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  agent.signal(SIGCONT);
  // The loop is held once the driver has the request.
  ASSERT_TRUE(sys.wait_count("FCPH_GET_PORT_SPEED_REQ", 1));
  agent.signal(SIGSTOP);
  int with = e2e::connect_tcp(sys.port());
  int without = e2e::connect_tcp(sys.port());
  ASSERT_GE(with, 0);
  ASSERT_GE(without, 0);
  ASSERT_EQ(send(with, "REV", 3, 0), 3);
  agent.signal(SIGCONT);
  EXPECT_FALSE(e2e::read_all(held, 10000).empty());
  EXPECT_EQ(e2e::read_all(with, 5000), kRev);
  EXPECT_TRUE(agent::closed_silently(without, 5000));
  close(held);
  close(with);
  close(without);
}

// While an object request waits for the driver, the loop goes on: a REV is answered
// meanwhile, and a second object request waits behind the first without reaching the
// driver. Twice, since the thread that ran the first object request leads the loop after.
TEST(Loop, OtherRequestsAreServedWhileAnObjectRequestWaits) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  const std::string get = "FCGET " + fc::kTree + "3.5.1.3." + fc::kPort;
  const std::string speed = sys.get("3.5.1.3." + fc::kPort);
  ASSERT_FALSE(speed.empty());
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(sys.ctl("delay FCPH_GET_PORT_SPEED_REQ 1500 2"), "ok");
    int asked = 2 + 2 * round;  // the driver's count of the message once the first is in
    int first = e2e::connect_tcp(sys.port());
    ASSERT_GE(first, 0);
    ASSERT_EQ(send(first, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    ASSERT_TRUE(sys.wait_count("FCPH_GET_PORT_SPEED_REQ", asked));
    int second = e2e::connect_tcp(sys.port());
    ASSERT_GE(second, 0);
    ASSERT_EQ(send(second, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    EXPECT_EQ(sys.req("REV"), kRev);
    pollfd p = {first, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the REV waited for the object request";
    EXPECT_EQ(sys.ctl("count FCPH_GET_PORT_SPEED_REQ"), std::to_string(asked));
    EXPECT_EQ(e2e::read_all(first, 10000), speed);
    EXPECT_EQ(e2e::read_all(second, 10000), speed);
    close(first);
    close(second);
  }
}

// Connections that have all sent their requests are never closed to make room: at the cap
// a further one waits in the backlog until one of them ends. (Idle ones do make room:
// agent_busy_test.)
TEST(Loop, TheCapHoldsFurtherConnectionsInTheBacklog) {
  const int cap = 512;
  if (e2e::raise_fd_limit(4096) < 2 * cap + 200) GTEST_SKIP() << "descriptor limit too low";
  Agent a({"-peermax", "0", "-base", "."}, "60");
  ASSERT_TRUE(a.up());
  a.dir().write("big.bin", bytes_of(4 << 20));
  pid_t pid = a.proc().pid();
  // The start-up probe has gone; what is open now is the agent's own.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int base = e2e::open_fds(pid);
  ASSERT_GT(base, 0);
  Clients c;
  for (int i = 0; i < cap; i++) ASSERT_TRUE(c.slow_get(a.port(), "/big.bin")) << i;
  // Each reader holds its connection and its open file.
  ASSERT_TRUE(wait_fds(pid, base + 2 * cap, 20000)) << e2e::open_fds(pid);
  // One more: connected by the kernel's backlog, not taken by the agent.
  int extra = e2e::connect_tcp(a.port());
  ASSERT_GE(extra, 0);
  ASSERT_EQ(send(extra, "REV", 3, 0), 3);
  pollfd p = {extra, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 1000), 0) << "answered beyond the cap";
  EXPECT_EQ(e2e::open_fds(pid), base + 2 * cap);
  // One connection ends: the waiting one is taken and answered.
  close(c.take_last());
  EXPECT_EQ(e2e::read_all(extra, 10000), kRev);
  close(extra);
  EXPECT_TRUE(a.proc().running());
}

TEST(Loop, HaltWithConnectionsOpenTearsThemDown) {
  e2e::TempDir d;
  d.write("a.log", "");
  Agent a({"-base", ".", "-log", d.file("a.log"), "-peermax", "0"}, "60");
  ASSERT_TRUE(a.up());
  a.dir().write("big.bin", bytes_of(4 << 20));
  Clients c;
  ASSERT_TRUE(c.silent(a.port(), 100));
  for (int i = 0; i < 5; i++) ASSERT_TRUE(c.slow_get(a.port(), "/big.bin"));
  auto t0 = Clock::now();
  EXPECT_EQ(a.halt(SIGTERM), 0);
  EXPECT_LT(ms_since(t0), 10000);
  std::string log = d.read("a.log");
  const std::string halted = "***** Halted - signal(15) *****\n";
  ASSERT_GE(log.size(), halted.size());
  EXPECT_EQ(log.substr(log.size() - halted.size()), halted);
  // Every client sees its connection end: an end of file (after the rest of what was
  // sent, for the readers) or a reset.
  for (int fd : c.fds()) {
    char buf[65536];
    ssize_t n;
    do {
      pollfd p = {fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      n = recv(fd, buf, sizeof buf, 0);
    } while (n > 0);
  }
}

TEST(Loop, EveryDescriptorComesBack) {
  Agent a({"-base", ".", "-peermax", "0"}, "1");
  ASSERT_TRUE(a.up());
  a.dir().write("big.bin", bytes_of(1 << 20));
  // More than the socket's send buffer can take while the peer reads nothing.
  a.dir().write("huge.bin", bytes_of(16 << 20));
  pid_t pid = a.proc().pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int base = e2e::open_fds(pid);
  ASSERT_GT(base, 0);
  {
    Clients c;
    // Open and close at once.
    for (int i = 0; i < 300; i++) {
      int fd = e2e::connect_tcp(a.port());
      ASSERT_GE(fd, 0);
      close(fd);
    }
    // Reset in the middle of a reply.
    for (int i = 0; i < 100; i++) {
      int fd = e2e::connect_tcp_small(a.port(), kSmallWindow);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, "GET /big.bin", 12, 0), 12);
      char head[17];
      ASSERT_EQ(recv(fd, head, sizeof head, MSG_WAITALL), 17);
      e2e::reset_close(fd);
    }
    // Never read: let go after the window, each with its failed-send report.
    const std::string report = "\nGET(send(./huge.bin:";
    size_t reported = count_of(a.proc().out(), report);  // the resets report theirs too
    std::vector<int> stalled;
    for (int i = 0; i < 10; i++) {
      int fd = e2e::connect_tcp_small(a.port(), kSmallWindow);
      ASSERT_GE(fd, 0);
      stalled.push_back(fd);
      ASSERT_EQ(send(fd, "GET /huge.bin", 13, 0), 13);
    }
    auto t0 = Clock::now();
    while (count_of(a.proc().out(), report) < reported + 10 && ms_since(t0) < 15000)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count_of(a.proc().out(), report), reported + 10);
    for (int fd : stalled) close(fd);
    // Send nothing: closed by the agent after the window.
    ASSERT_TRUE(c.silent(a.port(), 200));
    for (int fd : c.fds()) EXPECT_TRUE(agent::closed_silently(fd, 10000));
  }
  EXPECT_EQ(a.req("REV"), kRev);
  EXPECT_TRUE(wait_fds(pid, base, 10000)) << e2e::open_fds(pid) << " open, " << base << " at start";
  EXPECT_TRUE(a.proc().running());
}

}  // namespace
