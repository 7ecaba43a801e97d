// ifcsim against hostile clients and input: a burst of posts that all complete at once,
// start-up faults that replace the topology, JSON nested without end, clients that never
// read their answers or never post, and topology files that are devices, FIFOs or too
// large. Each of these once took ifcsim down or let it grow without bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "ifcsim/ifcsim_client.h"
#include "ifcsim/topology.h"
#include "imsg_lib/imsg_lib.h"
#include "tests/ifcsim_fixture.h"
#include "tests/support/e2e.h"

namespace {

using ifcsim_client::conn;

constexpr uint32_t kOwner = 0x4B560400;

std::string post_frame(uint32_t buffer_length) {
  user_rcv_buf_t u{kOwner, 0, buffer_length, 0, 0};
  return wire_frame(IMSG_IOC_POST, &u, sizeof(u));
}

// True when the peer closes fd (whatever it sent before), false on a read time-out.
bool closed_by_peer(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
    if (r == 0) return true;
    if (r < 0) return false;
  }
}

class IfcsimHostile : public IfcsimTest {
 protected:
  void start(std::vector<std::string> extra = {}, bool do_register = true) {
    IfcsimTest::start(extra, kOwner, do_register ? "HOSTILE" : nullptr);
  }
  // Sends n copies of a control line on one connection without reading in between; the
  // connection, to be read (or not) by the caller.
  int ctl_burst(const std::string& line, int n) {
    int s = ifcsim_client::connect_unix(sock_ + ".ctl");
    EXPECT_GE(s, 0);
    std::string lines;
    for (int i = 0; i < n; i++) lines += line + "\n";
    EXPECT_TRUE(ifcsim_client::write_all(s, lines.data(), lines.size()));
    return s;
  }
  // The reply lines of a burst, read until the connection ends or all have come.
  static int replies(int s, int n) {
    int lines = 0;
    char buf[65536];
    while (lines < n) {
      ssize_t r = ::recv(s, buf, sizeof(buf), 0);
      if (r <= 0) break;
      lines += int(std::count(buf, buf + r, '\n'));
    }
    ::close(s);
    return lines;
  }
};

// Posts that complete at once are served one after another, however many arrive together.
TEST_F(IfcsimHostile, BurstOfPostsThatCompleteAtOnce) {
  constexpr uint32_t kBurst = 10000, kFirstNum = 0x7E000000;
  start();
  // Messages to itself, by handle, each with a number of its own.
  std::string sends;
  for (uint32_t i = 0; i < kBurst; i++) {
    user_msg_t h{};
    h.signature = IMSG_SIGNATURE;
    h.dst_handle = h.src_handle = kOwner;
    h.msg_num = kFirstNum + i;
    sends += wire_frame(IMSG_IOC_SEND, &h, sizeof(h));
  }
  ASSERT_TRUE(ifcsim_client::write_all(main_->fd(), sends.data(), sends.size()));
  for (uint32_t i = 0; i < kBurst; i++) ASSERT_EQ(main_->read_answer().result, 0) << i;
  ASSERT_EQ(ctl("owners"), "owners 1; 4B560400 HOSTILE idle queued 10000 buffers -");

  std::string posts;
  for (uint32_t i = 0; i < kBurst; i++) posts += post_frame(IMSG_RX_BUF_SIZE);
  std::thread writer([&] { ifcsim_client::write_all(rx_->fd(), posts.data(), posts.size()); });
  uint32_t in_order = 0;
  for (uint32_t i = 0; i < kBurst; i++) {
    ifcsim_client::answer a = rx_->read_answer();
    if (!a.ok || a.arg.size() != sizeof(user_rcv_buf_t) + IMSG_HDR_SIZE) break;
    user_msg_t h;
    std::memcpy(&h, a.arg.data() + sizeof(user_rcv_buf_t), sizeof(h));
    if (h.msg_num == kFirstNum + i) in_order++;
  }
  writer.join();
  EXPECT_EQ(in_order, kBurst);
  EXPECT_TRUE(sim_->running());
  EXPECT_EQ(ctl("stats"),
            "requests 20001 register 1 deregister 0 send 10000 post 10000 malformed 0 answers "
            "10000");
}

// Faults of the topology file that replace the topology are all run, in their order.
TEST_F(IfcsimHostile, StartUpFaultsThatReplaceTheTopology) {
  dir_.write("other.json", R"({"adapters":[{"name":"other@1,0"}]})");
  dir_.write("t.json", R"({"faults":["set /fcp_manual_id 7","refuse 1","load )" +
                           dir_.file("other.json") + R"(","twice FCPH_GET_PORT_SPEED_REQ"]})");
  start({"-t", dir_.file("t.json")}, false);
  EXPECT_EQ(ctl("faults"), "refuse 1; twice FCPH_GET_PORT_SPEED_REQ 1");
  EXPECT_EQ(ctl("summary"),
            "adapters 1 (other@1,0) ports 1 nodes 1 remote_nodes 0 remote_ports 0 luns 0 owners 0");
}

// JSON is read to a bounded depth, in control lines and in topology files alike.
TEST_F(IfcsimHostile, DeeplyNestedJsonIsRefused) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  dir_.write("deep.json", R"({"adapters":)" + deep + "}");
  start();
  EXPECT_EQ(ctl("set /fcp_manual_id " + deep), "error: VALUE nested deeper than 64 levels");
  EXPECT_EQ(ctl("load " + dir_.file("deep.json")), "error: JSON nested deeper than 64 levels");
  EXPECT_EQ(ctl("ping"), "pong");
  e2e::RunResult r =
      e2e::run({e2e::bin("ifcsim"), "-t", dir_.file("deep.json"), dir_.file("d.sock")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ifcsim: " + dir_.file("deep.json") + ": JSON nested deeper than 64 levels\n");
}

// An owner that never posts: its messages are bounded in number and in bytes, and the
// connection it registered over is dropped when it overruns them.
TEST_F(IfcsimHostile, OwnerThatNeverPostsIsDropped) {
  const struct {
    const char* command;
    int times;
    const char* line;
  } cases[] = {
      {"big 1000000", 70,
       "ifcsim: owner 4B560400 HOSTILE takes no messages (67 waiting, 67006432 bytes): "
       "connection dropped\n"},
      {"send 0x7E000001", 65537,
       "ifcsim: owner 4B560400 HOSTILE takes no messages (65536 waiting, 6291456 bytes): "
       "connection dropped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    start();
    EXPECT_EQ(replies(ctl_burst(c.command, c.times), c.times), c.times);
    EXPECT_TRUE(err_shows(c.line));
    EXPECT_TRUE(closed_by_peer(main_->fd()));
    EXPECT_EQ(ctl("owners"), "owners 0");
  }
}

// A driver client that posts but never reads the answers is dropped before they pile up.
TEST_F(IfcsimHostile, DriverClientThatNeverReadsIsDropped) {
  constexpr int kBig = 24;
  start();
  EXPECT_EQ(replies(ctl_burst("big 1000000", kBig), kBig), kBig);
  std::string posts;
  for (int i = 0; i < kBig; i++) posts += post_frame(2000000);
  ASSERT_TRUE(ifcsim_client::write_all(rx_->fd(), posts.data(), posts.size()));
  EXPECT_TRUE(err_shows("ifcsim: driver connection reads no answers ("));
  EXPECT_TRUE(closed_by_peer(rx_->fd()));
  EXPECT_EQ(ctl("ping"), "pong");
}

// Delayed answers are bounded too: the client whose request would pass the bound is dropped.
TEST_F(IfcsimHostile, DelayedAnswersAreBounded) {
  constexpr int kRequests = 32769;  // answered twice: one pair more than the bound holds
  start();
  ASSERT_EQ(ctl("delay FCPH_GET_PORT_SPEED_REQ 60000 always"), "ok");
  ASSERT_EQ(ctl("twice FCPH_GET_PORT_SPEED_REQ always"), "ok");
  const fm_msg_def& m = *fm_find(FCPH_GET_PORT_SPEED_REQ);
  std::vector<uint8_t> frame(IMSG_HDR_SIZE + m.size, 0);
  user_msg_t h{};
  h.signature = IMSG_SIGNATURE;
  std::strncpy(h.dst_handler_name, m.dest, sizeof(h.dst_handler_name) - 1);
  h.src_handle = kOwner;
  h.msg_num = m.request;
  h.data = IMSG_HDR_SIZE;
  h.data_length = h.resp_length = m.size;
  std::memcpy(frame.data(), &h, sizeof(h));
  std::string sends;
  for (int i = 0; i < kRequests; i++)
    sends += wire_frame(IMSG_IOC_SEND_BY_NAME, frame.data(), frame.size());
  std::thread writer([&] { ifcsim_client::write_all(main_->fd(), sends.data(), sends.size()); });
  EXPECT_TRUE(
      err_shows("ifcsim: 65536 delayed answers wait: the requesting connection is dropped\n"));
  EXPECT_TRUE(closed_by_peer(main_->fd()));
  writer.join();
  EXPECT_EQ(ctl("ping"), "pong");
}

// A control client that never reads its replies is dropped likewise.
TEST_F(IfcsimHostile, ControlClientThatNeverReadsIsDropped) {
  constexpr int kLasts = 12;  // each shows the message below in hex: 2 MB
  start();
  ASSERT_EQ(main_->send_by_name("nobody", kOwner, 0x7E000001, std::vector<uint8_t>(1000000)).result,
            0);
  int s = ctl_burst("last", kLasts);
  EXPECT_TRUE(err_shows("ifcsim: control connection reads no replies ("));
  EXPECT_LT(replies(s, kLasts), kLasts);
  EXPECT_EQ(ctl("ping"), "pong");
}

// Topology files must be regular files of a sane size, at start and for "load".
TEST_F(IfcsimHostile, TopologyFilesThatAreNoFiles) {
  const std::string fifo = dir_.file("fifo"), huge = dir_.file("huge.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(ifcsim::kTopologyFileMax) + 1), 0);
  ::close(fd);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {dir_.path(), "not a regular file"},
      {fifo, "not a regular file"},
      {huge, "larger than 16 MiB"},
      {dir_.file("missing.json"), "No such file or directory"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    e2e::RunResult r = e2e::run({e2e::bin("ifcsim"), "-t", c.path, dir_.file("x.sock")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ifcsim: " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(ctl("load " + c.path), "error: cannot read " + c.path + ": " + c.why);
  }
  EXPECT_EQ(ctl("ping"), "pong");
}

}  // namespace
