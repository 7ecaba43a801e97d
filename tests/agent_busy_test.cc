// The agent under load it must not be locked up by, through real processes: one peer
// holding many idle connections, a full connection table, a driver that stops answering
// while object requests queue, the listening address over IPv4 and IPv6, the progress
// markers while connections wait or a handler runs, and a driver that stays away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_support.h"
#include "client/many.h"
#include "tests/fc_support.h"

namespace {

using agent::Agent;
using Clock = std::chrono::steady_clock;

const std::string kRev = "3.3 Build 40";
const std::string kAdapter1 = "3.2.1.2.1";  // adapter 1's name: one message to the driver
const std::string kTimeout = "Error: driver timeout";

long ms_since(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// A TCP connection to addr:port (IPv4 or IPv6 text) from the local address from (IPv4,
// empty: any), or -1.
int connect_to(const std::string& addr, int port, const std::string& from = "") {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (addr.find(':') != std::string::npos) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, addr.c_str(), &s6->sin6_addr) != 1) return -1;
    len = sizeof *s6;
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr.c_str(), &sin->sin_addr) != 1) return -1;
    len = sizeof *sin;
  }
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!from.empty()) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      close(fd);
      return -1;
    }
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request over a connection made by connect_to; the reply, or "no connection".
std::string request_to(const std::string& addr, int port, const std::string& text,
                       const std::string& from = "") {
  int fd = connect_to(addr, port, from);
  if (fd < 0) return "no connection";
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string reply = e2e::read_all(fd, 10000);
  close(fd);
  return reply;
}

bool has_ipv6_loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 s6{};
  s6.sin6_family = AF_INET6;
  s6.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&s6), sizeof s6) == 0;
  close(fd);
  return ok;
}

// Connections held by the test, closed when it ends.
struct Held {
  std::vector<int> fds;
  ~Held() {
    for (int fd : fds) close(fd);
  }
};

// True when the agent ends fd within timeout_ms having sent nothing: an end of file, or
// the reset that a connection over its peer's limit gets.
bool closed_unanswered(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  ssize_t n = recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

using agent::wait_fds;

// A peer over its limit has its further connections closed at once, and a client from
// another address is answered at once beside it.
TEST(Busy, OnePeerWithManyIdleConnectionsHoldsNoOtherClient) {
  Agent a({"-peermax", "8", "-d", "0x40000000"}, "60");
  ASSERT_TRUE(a.up());
  Held idle;
  for (int i = 0; i < 8; i++) {
    int fd = connect_to("127.0.0.1", a.port());
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
  }
  ASSERT_TRUE(a.proc().wait_output("Waiting for incoming message on socket...\n"));
  // The ninth of the same address: closed with nothing read or sent, and counted.
  Held over;
  for (int i = 0; i < 3; i++) {
    int fd = connect_to("127.0.0.1", a.port());
    ASSERT_GE(fd, 0);
    over.fds.push_back(fd);
    EXPECT_TRUE(closed_unanswered(fd, 10000)) << i;
  }
  EXPECT_TRUE(a.proc().wait_output(
      "kavond: connection refused: its peer has 8 open (PeerMaxConn), 3 so far\n"))
      << a.proc().out();
  // Another address is its own peer: answered at once, the idle ones still held.
  auto t0 = Clock::now();
  EXPECT_EQ(request_to("127.0.0.1", a.port(), "REV", "127.0.0.2"), kRev);
  EXPECT_LT(ms_since(t0), 5000);
  for (int fd : idle.fds) {
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "an idle connection within the limit was closed";
  }
  // One of the first ones ends: the peer may connect again.
  close(idle.fds.back());
  idle.fds.pop_back();
  bool answered = false;
  for (int i = 0; i < 100 && !answered; i++) answered = a.req("REV") == kRev;
  EXPECT_TRUE(answered);
}

// A full table makes room by closing the connection that has waited longest for its
// request; one that has sent its request, though older, keeps its reply going.
TEST(Busy, FullTableClosesTheLongestWaitingIdleConnection) {
  const int cap = 512;
  if (e2e::raise_fd_limit(4096) < cap + 200) GTEST_SKIP() << "descriptor limit too low";
  Agent a({"-peermax", "0", "-base", "."}, "60");
  ASSERT_TRUE(a.up());
  const size_t file_size = 4 << 20;
  a.dir().write("big.bin", std::string(file_size, 'k'));
  pid_t pid = a.proc().pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int base = e2e::open_fds(pid);
  ASSERT_GT(base, 0);
  // The oldest: a GET read slowly, its request long sent.
  int reader = e2e::connect_tcp_small(a.port(), 4096);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(send(reader, "GET /big.bin", 12, MSG_NOSIGNAL), 12);
  char head[17];
  ASSERT_EQ(recv(reader, head, sizeof head, MSG_WAITALL), 17);
  Held idle;
  auto fill = [&](int n) {
    for (int i = 0; i < n; i++) {
      int fd = e2e::connect_tcp(a.port());
      if (fd < 0) return false;
      idle.fds.push_back(fd);
    }
    // Every one taken: the reader, its file and cap - 1 idle connections.
    return wait_fds(pid, base + cap + 1, 20000);
  };
  ASSERT_TRUE(fill(cap - 1)) << e2e::open_fds(pid);
  for (int k = 0; k < 3; k++) {
    auto t0 = Clock::now();
    EXPECT_EQ(a.req("REV"), kRev) << k;
    EXPECT_LT(ms_since(t0), 10000) << k;
    // The k-th idle connection, the longest waiting one, was closed for it.
    EXPECT_TRUE(agent::closed_silently(idle.fds[k], 10000)) << k;
    ASSERT_TRUE(fill(1)) << k << " " << e2e::open_fds(pid);
  }
  pollfd p = {idle.fds[3], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a younger idle connection was closed";
  // The reader still gets the whole file.
  std::string body = e2e::read_all(reader, 30000);
  close(reader);
  EXPECT_EQ(body.size(), file_size);
  EXPECT_TRUE(a.proc().running());
}

// With RecvTimeOut 0 a reply that its peer takes nothing of is let go after SendTimeOut.
TEST(Busy, SendTimeOutLetsANonReaderGoWhenRecvTimeOutIsZero) {
  Agent a({"-base", ".", "-txto", "1"}, "0");
  ASSERT_TRUE(a.up());
  a.dir().write("huge.bin", std::string(16 << 20, 'h'));
  // A window of 0 looks once at the accept: the request is taken only when it is already
  // there, so it is sent while the agent is stopped and waits in the listen queue with it.
  a.proc().signal(SIGSTOP);
  int fd = e2e::connect_tcp_small(a.port(), 4096);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "GET /huge.bin", 13, MSG_NOSIGNAL), 13);
  a.proc().signal(SIGCONT);
  char head[17];
  ASSERT_EQ(recv(fd, head, sizeof head, MSG_WAITALL), 17);
  // Nothing read: the agent gives up within its send time-out and reports the failed send.
  EXPECT_TRUE(a.proc().wait_output("Connection timed out\n", 20000)) << a.proc().out();
  close(fd);
  EXPECT_EQ(a.req("REV"), kRev);
  EXPECT_NE(a.req("CONFIG").find(";SendTimeOut;1 (0x1);"), std::string::npos);
}

// A stopped driver holds the object requests, one after the other in arrival order, but
// no other request; each queued one answers the driver's time-out once its own wait since
// its arrival is over, not after every one before it has waited in turn.
TEST(Busy, StoppedDriverHoldsObjectRequestsOnlyAndEachWaitsItsOwnTime) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.get(kAdapter1), "ifc@2,1");
  sys.sim().signal(SIGSTOP);
  constexpr int kClients = 8;
  std::vector<std::future<std::pair<std::string, long>>> gets;
  auto t0 = Clock::now();
  for (int i = 0; i < kClients; i++) {
    gets.push_back(std::async(std::launch::async, [&sys] {
      auto t = Clock::now();
      std::string r = sys.get(kAdapter1);
      return std::make_pair(r, ms_since(t));
    }));
  }
  // Built-in requests, the statistics among them, are answered while the objects wait.
  for (int i = 0; i < 5; i++) {
    auto t = Clock::now();
    EXPECT_EQ(sys.req("REV"), kRev) << i;
    EXPECT_LT(ms_since(t), 1500) << i;
  }
  for (auto& g : gets) {
    auto [reply, ms] = g.get();
    EXPECT_TRUE(reply == kTimeout || reply == "Error: Driver not opened") << reply;
    // Each in turn would take up to 8 waits of 2000 ms; its own wait and the one before
    // it at most (a stopped driver may hold the first for its own 2000 ms twice).
    EXPECT_LT(ms, 9000) << reply;
  }
  EXPECT_LT(ms_since(t0), 12000);
  EXPECT_EQ(sys.req("STATS FCGET "), "FCGET ;" + std::to_string(kClients + 1));
  sys.sim().signal(SIGCONT);
  bool again = false;
  for (int i = 0; i < 20 && !again; i++) again = sys.get(kAdapter1) == "ifc@2,1";
  EXPECT_TRUE(again);
}

// Many objects to a request, queued behind a stopped driver: each reply is still framed, its
// first object the driver's time-out, which ends the request.
TEST(Busy, StoppedDriverEndsQueuedManyObjectRequestsAtTheirFirstObject) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  ASSERT_EQ(sys.get(kAdapter1), "ifc@2,1");
  sys.sim().signal(SIGSTOP);
  std::vector<std::future<std::pair<std::string, long>>> many;
  for (int i = 0; i < 4; i++) {
    many.push_back(std::async(std::launch::async, [&sys] {
      auto t = Clock::now();
      std::string r = sys.req("FCGETM 3.2.1.2.1 3.1.0 2.3.0");
      return std::make_pair(r, ms_since(t));
    }));
  }
  EXPECT_EQ(sys.req("REV"), kRev);
  for (auto& m : many) {
    auto [reply, ms] = m.get();
    std::string why;
    std::optional<kavclient::ManyReply> r = kavclient::parse_many(reply, &why);
    ASSERT_TRUE(r) << why << ": " << reply;
    EXPECT_EQ(r->asked, 3u);
    ASSERT_EQ(r->replies.size(), 1u) << reply;
    EXPECT_TRUE(r->replies[0] == kTimeout || r->replies[0] == "Error: Driver not opened")
        << r->replies[0];
    EXPECT_LT(ms, 9000);
  }
  sys.sim().signal(SIGCONT);
}

// A driver that answers, however slowly, answers every queued request in turn: a wait
// in the queue longer than the driver's wait is no time-out while the driver answers.
TEST(Busy, SlowDriverAnswersEveryQueuedRequestInTurn) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  constexpr int kClients = 5;
  ASSERT_EQ(sys.ctl("delay ZUL_GET_ADAPTER_NAME 700 " + std::to_string(kClients)), "ok");
  std::vector<std::future<std::string>> gets;
  for (int i = 0; i < kClients; i++)
    gets.push_back(std::async(std::launch::async, [&sys] { return sys.get(kAdapter1); }));
  // 5 answers 700 ms apart: the last ones have queued longer than 2000 ms.
  for (auto& g : gets) EXPECT_EQ(g.get(), "ifc@2,1");
}

// ListenAddr: one address of either family, or every address of both by default.
TEST(Busy, ListenAddressOverIpv4AndIpv6) {
  bool v6 = has_ipv6_loopback();
  {
    Agent a({"-addr", "127.0.0.1"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(request_to("127.0.0.1", a.port(), "REV"), kRev);
    EXPECT_EQ(request_to("127.0.0.2", a.port(), "REV"), "no connection");
    if (v6) {
      EXPECT_EQ(request_to("::1", a.port(), "REV"), "no connection");
    }
    std::string config = a.req("CONFIG");
    EXPECT_NE(config.find(";RecvTimeOut;1 (0x1);PeerMaxConn;64 (0x40);SendTimeOut;60 (0x3c);"
                          "ListenAddr;127.0.0.1"),
              std::string::npos)
        << config;
  }
  {
    Agent a;
    ASSERT_TRUE(a.up());
    EXPECT_EQ(request_to("127.0.0.2", a.port(), "REV"), kRev);
    EXPECT_NE(a.req("CONFIG").find(";ListenAddr;*"), std::string::npos);
    if (v6) {
      EXPECT_EQ(request_to("::1", a.port(), "REV"), kRev);
      auto r = e2e::run({e2e::bin("kavctl"), "[::1]:" + std::to_string(a.port()), "rev"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(kRev), std::string::npos) << r.out;
    }
  }
  if (!v6) GTEST_SKIP() << "no IPv6 loopback address (::1) on this host";
  int port = e2e::free_port();
  e2e::TempDir d;
  e2e::ProcessOptions opts;
  opts.cwd = d.path();
  e2e::Process p({e2e::bin("kavond"), "-port", std::to_string(port), "-addr", "[::1]"}, opts);
  bool up = false;
  for (int i = 0; i < 500 && !up; i++) {
    int fd = connect_to("::1", port);
    up = fd >= 0;
    if (fd >= 0) close(fd);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(request_to("::1", port, "REV"), kRev);
  EXPECT_EQ(request_to("127.0.0.1", port, "REV"), "no connection");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10000), 0);
}

// The name a log line gives a peer: its reverse entry, else its address text.
std::string name_of(const std::string& addr) {
  sockaddr_storage ss{};
  socklen_t len;
  if (addr.find(':') != std::string::npos) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, addr.c_str(), &s6->sin6_addr);
    len = sizeof *s6;
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &sin->sin_addr);
    len = sizeof *sin;
  }
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) == 0)
    return host;
  return addr;
}

// Request lines name the peer of either family on the one socket: an IPv4 peer as before,
// an IPv6 peer by its own address (or name), never by bytes of another address.
TEST(Busy, LogLinesNamePeersOfBothFamilies) {
  e2e::TempDir d;
  d.write("a.log", "");
  Agent a({"-log", d.file("a.log"), "-lf", "0x20"});
  ASSERT_TRUE(a.up());
  std::vector<std::string> peers = {"127.0.0.1"};
  if (has_ipv6_loopback()) peers.push_back("::1");
  for (const std::string& peer : peers) {
    ASSERT_EQ(request_to(peer, a.port(), "REV"), kRev) << peer;
    EXPECT_NE(d.read("a.log").find(": " + name_of(peer) + " - REV\n"), std::string::npos)
        << peer << "\n" << d.read("a.log");
  }
}

TEST(Busy, ListenAddressThatIsNoAddressEndsTheStart) {
  e2e::TempDir d;
  e2e::ProcessOptions opts;
  opts.cwd = d.path();
  auto r = e2e::run({e2e::bin("kavond"), "-port", std::to_string(e2e::free_port()), "-addr",
                     "no.such.host.invalid"},
                    opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("kavond: ListenAddr no.such.host.invalid is no address ("), std::string::npos)
      << r.out;
}

// SIGUSR1's MAIN_STATE: 1 while a connection waits for its request, 3 while a handler runs.
TEST(Busy, ProgressMarkerWhileWaitingForARequestAndWhileAHandlerRuns) {
  {
    Agent a({"-d", "0x40000000"}, "60");
    ASSERT_TRUE(a.up());
    // The start-up's own look at the port was a connection too: this one's line comes after.
    ASSERT_TRUE(a.proc().wait_output("recv() 0 bytes\n", 20000)) << a.proc().out();
    size_t before = a.proc().out().size();
    int fd = e2e::connect_tcp(a.port());
    ASSERT_GE(fd, 0);
    auto t0 = Clock::now();
    while (a.proc().out().find("Waiting for incoming message on socket...\n", before) ==
               std::string::npos &&
           ms_since(t0) < 20000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.proc().signal(SIGUSR1);
    EXPECT_EQ(a.proc().wait(10000), 0);
    EXPECT_NE(a.proc().out().find("\nMAIN_STATE = 1\n"), std::string::npos) << a.proc().out();
    close(fd);
  }
  {
    fc::Options o;
    o.agent = {"-d", "0x10000"};
    fc::System sys(o);
    ASSERT_TRUE(sys.up());
    sys.sim().signal(SIGSTOP);
    auto get = std::async(std::launch::async, [&sys] { return sys.get(kAdapter1); });
    ASSERT_TRUE(sys.agent().wait_output("FCGET (1)" + fc::kTree + kAdapter1 + "\n"))
        << sys.agent().out();
    sys.agent().signal(SIGUSR1);
    EXPECT_EQ(sys.agent().wait(10000), 0);
    EXPECT_NE(sys.agent().out().find("MAIN_STATE = 3\n"), std::string::npos) << sys.agent().out();
    get.wait();
    sys.sim().signal(SIGCONT);
  }
}

// A driver that stays away: its failed open is reported once per loss, on standard error
// and in the event log, however many object requests try again.
TEST(Busy, FailedOpenIsReportedOncePerLoss) {
  fc::Options o;
  o.sim = false;
  o.registered = false;
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  const std::string failed = "ZUL ERROR: Initialization failed\n";
  const std::string missing = sys.sock() + ": ";
  for (int i = 0; i < 5; i++) EXPECT_EQ(sys.get(kAdapter1), "Error: Driver not opened");
  EXPECT_EQ(count_of(sys.fclog(), failed), 1u) << sys.fclog();
  EXPECT_EQ(count_of(sys.agent().err(), missing), 1u) << sys.agent().err();
  // The driver comes: the session opens; it goes away again: one more report each.
  ASSERT_TRUE(sys.start_sim());
  bool opened = false;
  for (int i = 0; i < 20 && !opened; i++) opened = sys.get(kAdapter1) == "ifc@2,1";
  ASSERT_TRUE(opened);
  ASSERT_EQ(sys.stop_sim(SIGKILL), 128 + SIGKILL);
  for (int i = 0; i < 5; i++) sys.get(kAdapter1);
  EXPECT_EQ(count_of(sys.fclog(), failed), 2u) << sys.fclog();
  EXPECT_EQ(count_of(sys.fclog(), "ZUL WARNG: Driver connection lost\n"), 1u) << sys.fclog();
  EXPECT_EQ(count_of(sys.agent().err(), missing + "No such file or directory\n") +
                count_of(sys.agent().err(), missing + "Connection refused\n"),
            2u)
      << sys.agent().err();
}

}  // namespace
