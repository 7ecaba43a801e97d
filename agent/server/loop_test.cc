// The event loop turned step by step with serve_once: real sockets on 127.0.0.1, a small
// table of its own, and the connection send on and off the loop.
#include "agent/server/loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/conn.h"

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

const req_entry table[] = {
    {"PING", pong, nullptr, nullptr, nullptr},
    {"MANY", many, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
const kavond_hooks no_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};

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
    loop_ = std::make_unique<kavond_loop>(table, no_hooks);
    ASSERT_TRUE(loop_->open(lfd));
  }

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
