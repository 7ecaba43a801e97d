// The event loop turned step by step with serve_once: real sockets on 127.0.0.1, a small
// table of its own, and the connection send on and off the loop.
#include "agent/server/loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/conn.h"
#include "agent/server/worker.h"

namespace {

std::vector<std::string> handled;  // the requests the handlers saw, in order

int pong(int sock, char* request) {
  handled.push_back(request);
  return conn_send(sock, "PONG", 4) == 4 ? 0 : 1;
}

// A reply of many small pieces, counted as the loop asks for them.
constexpr int kPieces = 40;
int pieces_made = 0;

class counted_source : public conn_source {
 public:
  bool next(int sock) override {
    if (pieces_made == kPieces) return false;
    char piece[16];
    int n = snprintf(piece, sizeof piece, "piece%02d;", pieces_made++);
    return conn_send(sock, piece, static_cast<size_t>(n)) == n;
  }
  void failed(size_t) override {}
};

int many(int sock, char* request) {
  handled.push_back(request);
  conn_stream(sock, std::make_unique<counted_source>());
  return 0;
}

// An object request: it runs on the object worker, and replies once the gate is open.
std::atomic<int> objects_entered{0};
std::mutex gate_lock;
std::condition_variable gate_opened;
bool gate_open = true;

void set_gate(bool open) {
  {
    std::lock_guard<std::mutex> hold(gate_lock);
    gate_open = open;
  }
  gate_opened.notify_all();
}

int object(int sock, char*) {
  objects_entered++;
  std::unique_lock<std::mutex> hold(gate_lock);
  gate_opened.wait(hold, [] { return gate_open; });
  return conn_send(sock, "OBJECT", 6) == 6 ? 0 : 1;
}

const req_entry table[] = {
    {"PING", pong, nullptr, nullptr, nullptr},
    {"MANY", many, nullptr, nullptr, nullptr},
    {"OBJ", object, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const kavond_hooks no_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};
const char* const object_verbs[] = {"OBJ", nullptr};
const kavond_hooks object_hooks = {nullptr, nullptr, nullptr, object_verbs, nullptr, 2000};

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handled.clear();
    pieces_made = 0;
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(lfd, 16), 0);
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    port_ = ntohs(sin.sin_port);
    loop_ = std::make_unique<kavond_loop>(table, hooks());
    ASSERT_TRUE(loop_->open(lfd));
  }

  virtual const kavond_hooks& hooks() const { return no_hooks; }

  // A client that has sent text (if any); it never blocks, since the loop runs on this thread.
  int client(const std::string& text) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    if (!text.empty()) {
      EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  // What fd has received so far; *closed once the agent has ended the connection.
  static std::string take(int fd, bool* closed) {
    std::string got;
    char chunk[4096];
    for (;;) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        got.append(chunk, static_cast<size_t>(n));
        continue;
      }
      *closed = n == 0;
      return got;
    }
  }

  // Turns the loop until done() holds (a generous deadline for a loaded machine).
  template <typename F>
  bool turn_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || loop_->serve_once(100) != -1) return false;
    }
    return true;
  }

  // Turns the loop until the agent has closed fd (a generous deadline for a loaded
  // machine); returns the reply.
  std::string reply(int fd) {
    std::string got;
    bool closed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      EXPECT_EQ(loop_->serve_once(100), -1);
      got += take(fd, &closed);
    }
    EXPECT_TRUE(closed) << "the connection was never closed";
    close(fd);
    return got;
  }

  int port_ = 0;
  std::unique_ptr<kavond_loop> loop_;
};

TEST_F(LoopTest, AnswersARequestAndClosesTheConnection) {
  int fd = client("PING and more\r\nignored");
  EXPECT_EQ(reply(fd), "PONG");
  EXPECT_EQ(handled, std::vector<std::string>{"PING and more"});  // cut at the CR
  EXPECT_EQ(loop_->open_connections(), 0u);
}

TEST_F(LoopTest, ARequestWithoutAVerbIsCountedAndAnsweredWithNothing) {
  uint32_t before = invmsgs;
  int fd = client("NOSUCH verb");
  EXPECT_EQ(reply(fd), "");
  EXPECT_EQ(invmsgs, before + 1);
  EXPECT_TRUE(handled.empty());
}

TEST_F(LoopTest, RequestsAreHandledInTheOrderTheyCameCompleteNotAccepted) {
  int quiet = client("");  // accepted first, its request comes last
  ASSERT_TRUE(turn_until([&] { return loop_->open_connections() == 1; }));
  int prompt = client("PING prompt");
  ASSERT_TRUE(turn_until([] { return !handled.empty(); }));
  ASSERT_EQ(send(quiet, "PING late", 9, MSG_NOSIGNAL), 9);
  EXPECT_EQ(reply(quiet), "PONG");
  EXPECT_EQ(reply(prompt), "PONG");
  EXPECT_EQ(handled, (std::vector<std::string>{"PING prompt", "PING late"}));
}

TEST_F(LoopTest, AStreamedReplyGoesOutAFewPiecesATurn) {
  int fd = client("MANY");
  // The turn that takes the request hands over no more than its share of the pieces,
  // although the socket would take them all.
  ASSERT_TRUE(turn_until([] { return !handled.empty(); }));
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_LT(pieces_made, kPieces);
  std::string expected;
  for (int i = 0; i < kPieces; i++) expected += "piece" + std::string(i < 10 ? "0" : "") +
                                                std::to_string(i) + ";";
  EXPECT_EQ(reply(fd), expected);
  EXPECT_EQ(pieces_made, kPieces);
}

// The same loop with its object requests on the worker.
class ObjectLoopTest : public LoopTest {
 protected:
  const kavond_hooks& hooks() const override { return object_hooks; }

  size_t open_connections() {
    std::lock_guard<std::mutex> hold(loop_->lock());
    return loop_->open_connections();
  }

  // Waits, without turning the loop, until done() holds (a generous deadline).
  template <typename F>
  static bool wait_for(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // What fd receives until the agent has told it the end (a generous deadline).
  static std::string reply_without_turns(int fd) {
    std::string got;
    bool closed = false;
    EXPECT_TRUE(wait_for([&] {
      got += take(fd, &closed);
      return closed;
    })) << "the reply never ended";
    return got;
  }
};

TEST_F(ObjectLoopTest, TheWorkerEndsAWholeReplyItselfUnlessTheLoopIsBusy) {
  // The loop waits between its turns: the worker tears the connection down there and
  // then, and no turn of the loop is needed for it.
  set_gate(false);
  int fd = client("OBJ while the loop waits");
  ASSERT_TRUE(turn_until([] { return objects_entered.load() == 1; }));
  set_gate(true);
  EXPECT_EQ(reply_without_turns(fd), "OBJECT");
  EXPECT_TRUE(wait_for([&] { return open_connections() == 0; }));
  close(fd);

  // The loop busy (its lock held) when the reply has gone out: the peer is told the end
  // at once all the same, and the loop takes the connection back at its next turn.
  set_gate(false);
  fd = client("OBJ while the loop is busy");
  ASSERT_TRUE(turn_until([] { return objects_entered.load() == 2; }));
  {
    std::unique_lock<std::mutex> busy(loop_->lock());
    set_gate(true);
    EXPECT_EQ(reply_without_turns(fd), "OBJECT");
    EXPECT_TRUE(wait_for([] { return !kavond_objects().running(); }));
    EXPECT_EQ(loop_->open_connections(), 1u);
  }
  EXPECT_TRUE(turn_until([&] { return open_connections() == 0; }));
  close(fd);
}

TEST(ConnSend, OffTheLoopItIsAPlainSendAndACaptureTakesIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(conn_send(sv[0], "plain", 5), 5);
  std::string captured;
  {
    conn_capture capture(sv[0], captured);
    EXPECT_EQ(conn_send(sv[0], "kept", 4), 4);
  }
  EXPECT_EQ(captured, "kept");
  shutdown(sv[0], SHUT_WR);
  char got[16] = {};
  ssize_t n = recv(sv[1], got, sizeof got, MSG_WAITALL);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "plain");
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
