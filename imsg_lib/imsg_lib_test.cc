// Message library against a real ifcsim: records, queues, receive threads, transport.
#include "imsg_lib/imsg_lib.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "imsg_lib/imsg_lib_dev.h"
#include "tests/support/e2e.h"

namespace {

// Messages the test handler received: number, data length, data bytes.
struct received {
  uint32_t owner;
  uint32_t msg_num;
  uint32_t data_field;
  std::vector<uint8_t> data;
  std::thread::id by;  // the thread the handler ran on
};
std::mutex rx_mu;
std::condition_variable rx_cv;
std::deque<received> rx_msgs;

void test_handler(uint32_t owner, user_msg_t* msg) {
  received r{owner, msg->msg_num, msg->data, {}, std::this_thread::get_id()};
  if (uint8_t* d = i_msg_data(msg)) r.data.assign(d, d + msg->data_length);
  i_msg_free(msg);
  std::lock_guard<std::mutex> l(rx_mu);
  rx_msgs.push_back(std::move(r));
  rx_cv.notify_all();
}

bool next_msg(received* out, int timeout_ms = 5000) {
  std::unique_lock<std::mutex> l(rx_mu);
  if (!rx_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [] { return !rx_msgs.empty(); }))
    return false;
  *out = std::move(rx_msgs.front());
  rx_msgs.pop_front();
  return true;
}

size_t msgs_waiting() {
  std::lock_guard<std::mutex> l(rx_mu);
  return rx_msgs.size();
}

template <typename F>
bool eventually(F pred, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

constexpr uint32_t kOwner = 0x4B560101;

// The request of the requests below: FCPH_GET_PORT_SPEED_REQ about the first port.
void send_speed_request() {
  uint8_t* d = static_cast<uint8_t*>(i_msg_alloc(256, 256, 0));
  ASSERT_NE(d, nullptr);
  fm_put_u32(d, FM_FCPH_CODE, FCPH_GET_PORT_SPEED_REQ);
  const uint8_t wwn[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  std::memcpy(d + 80, wwn, 8);
  i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_SPEED_REQ, d);
}

// A fresh ifcsim per test and the library initialised on it.
class ImsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_ = dir_.file("ifc.sock");
    sim_ = std::make_unique<e2e::Process>(std::vector<std::string>{e2e::bin("ifcsim"), sock_});
    ASSERT_TRUE(e2e::wait_for_unix(sock_ + ".ctl"));
    setenv("IFC_DEVICE", sock_.c_str(), 1);
    std::lock_guard<std::mutex> l(rx_mu);
    rx_msgs.clear();
  }
  void TearDown() override {
    if (inited_) {
      i_deregister_msg_handler(kOwner);
      i_msg_done();
    }
    sim_.reset();  // closing the driver ends any receive thread left
    EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
  }
  void init() {
    ASSERT_EQ(i_msg_init(), 1);
    inited_ = true;
  }
  void init_and_register() {
    init();
    ASSERT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iSuccess);
  }
  // One control command, its reply line.
  std::string ctl(const std::string& line) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = sock_ + ".ctl";
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      ::close(s);
      return "connect failed";
    }
    std::string l = line + "\n";
    (void)!::write(s, l.data(), l.size());
    std::string r;
    char c;
    while (::read(s, &c, 1) == 1 && c != '\n') r += c;
    ::close(s);
    return r;
  }

  e2e::TempDir dir_;
  std::string sock_;
  std::unique_ptr<e2e::Process> sim_;
  bool inited_ = false;
};

// Standard output into a file that can be read while it is written.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) : path_(path) {
    fflush(stdout);
    saved_ = dup(1);
    FILE* f = fopen(path.c_str(), "w");
    dup2(fileno(f), 1);
    fclose(f);
  }
  ~StdoutToFile() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  std::string text() {
    fflush(stdout);
    return e2e::read_file(path_);
  }

 private:
  std::string path_;
  int saved_;
};

TEST(ImsgRecords, AllocGivesZeroedDataBehindHeader) {
  struct {
    uint32_t msg_size, resp_size;
    size_t block;
  } cases[] = {
      {256, 256, 352}, {0, 1024, 1120}, {512, 512, 608}, {1024, 1024, 1120}, {8, 300, 396}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg_size);
    uint8_t* d = static_cast<uint8_t*>(i_msg_alloc(c.msg_size, c.resp_size, 0));
    ASSERT_NE(d, nullptr);
    user_msg_t* h = i_msg_header(d);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(h) + 96, d);
    EXPECT_GE(malloc_usable_size(h), c.block);
    EXPECT_EQ(h->signature, IMSG_SIGNATURE);
    EXPECT_EQ(std::memcmp(&h->signature, "UMSG", 4), 0);
    EXPECT_EQ(h->data, 96u);
    EXPECT_EQ(i_msg_data(h), d);
    EXPECT_EQ(h->data_length, c.msg_size);
    EXPECT_EQ(h->resp_length, c.resp_size);
    EXPECT_EQ(h->next, 0u);
    for (size_t i = 0; i < c.block - 96; i++) ASSERT_EQ(d[i], 0) << i;
    i_msg_free(h);
  }
}

TEST(ImsgRecords, MissingDeviceFailsInitWithPathInMessage) {
  e2e::TempDir dir;
  std::string path = dir.file("no-such-device");
  setenv("IFC_DEVICE", path.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(i_msg_init(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, path + ": No such file or directory\n");
}

TEST_F(ImsgTest, RequestGetsItsConfirmation) {
  init_and_register();
  send_speed_request();
  received r;
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(r.owner, kOwner);
  EXPECT_EQ(r.msg_num, FCPH_GET_PORT_SPEED_CNF);
  EXPECT_EQ(r.data_field, 96u);
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(fm_get_u32(r.data.data(), *fm_ans_field(*fm_find(FCPH_GET_PORT_SPEED_REQ), FR_VALUE)),
            2u);
  // The device saw the request as sent: header fields and data bytes.
  std::string last = ctl("last");
  EXPECT_EQ(last.rfind("SEND_BY_NAME FCPH_GET_PORT_SPEED_REQ 0x15000016 dst=fcph src=4B560101 "
                       "len=256 data=",
                       0),
            0u)
      << last;
  std::string hex = last.substr(last.find("data=") + 5);
  EXPECT_EQ(hex.substr(24, 8), "16000015");
  EXPECT_EQ(hex.substr(160, 16), "200000E08B012345");
}

TEST_F(ImsgTest, BareHeaderAndFifoOrder) {
  init_and_register();
  i_send_msg_by_name("nobody", kOwner, 0x01020304, nullptr);
  uint8_t* d = static_cast<uint8_t*>(i_msg_alloc(16, 16, 0));
  d[0] = 0xAB;
  i_send_msg(0x11111111, kOwner, 0x05060708, d);
  ASSERT_TRUE(eventually([&] { return ctl("count 0x05060708") == "1"; }));
  EXPECT_EQ(ctl("last 2"),
            "SEND_BY_NAME 0x01020304 0x01020304 dst=nobody src=4B560101 len=0 data=");
  EXPECT_EQ(ctl("last 1"),
            "SEND 0x05060708 0x05060708 dst=11111111 src=4B560101 len=16 "
            "data=AB000000000000000000000000000000");
  // A header that claimed data without sending it would be malformed.
  EXPECT_NE(ctl("stats").find("malformed 0"), std::string::npos);
}

TEST_F(ImsgTest, ManyBackToBackSendsKeepTheirOrder) {
  init_and_register();
  for (uint32_t i = 0; i < 50; i++) i_send_msg_by_name("nobody", kOwner, 0x100 + i, nullptr);
  ASSERT_TRUE(eventually([&] { return ctl("count 0x131") == "1"; }));
  for (uint32_t k = 1; k <= 50; k++) {
    char want[32];
    std::snprintf(want, sizeof(want), "0x%08X", 0x100 + 50 - k);
    EXPECT_NE(ctl("last " + std::to_string(k)).find(want), std::string::npos) << k;
  }
}

TEST_F(ImsgTest, LargeMessageRegrowsOnceThenBackTo4096) {
  init_and_register();
  EXPECT_EQ(ctl("big 5000"), "ok 1");
  received r;
  ASSERT_TRUE(next_msg(&r));
  ASSERT_EQ(r.data.size(), 5000u);
  for (size_t i = 0; i < r.data.size(); i++) ASSERT_EQ(r.data[i], uint8_t(i % 251)) << i;
  // The next post is back at 4096 bytes, and still delivers.
  ASSERT_TRUE(eventually([&] {
    return ctl("owners").find("posted queued 0 buffers 4096,5096,4096") != std::string::npos;
  })) << ctl("owners");
  ctl("event 411 after the big one");
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(r.msg_num, FC_LOG_MSG);
}

TEST_F(ImsgTest, StillTooSmallAfterRegrowthIsDroppedAndReceivingGoesOn) {
  init_and_register();
  StdoutToFile out(dir_.file("stdout"));
  EXPECT_EQ(ctl("big 5000 short"), "ok 1");
  // The message is taken into the largest buffer a post can fill and dropped.
  ASSERT_TRUE(eventually([&] {
    return ctl("owners").find("posted queued 0 buffers 4096,5095," +
                              std::to_string(IMSG_DEV_RX_BUF_MAX) + ",4096") != std::string::npos;
  })) << ctl("owners");
  EXPECT_EQ(out.text(), "Buffer STILL too small???\n");
  EXPECT_EQ(msgs_waiting(), 0u);
  ctl("event 411 after the big one");
  received r;
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(r.msg_num, FC_LOG_MSG);
  EXPECT_EQ(imsg_rx_threads(), 1);
  EXPECT_EQ(i_msg_dev_lost(), 0);
}

TEST_F(ImsgTest, StopRxThreadDropsTheNextMessageAndEnds) {
  init_and_register();
  stop_rx_thread();
  ctl("event 611 link reset");
  ASSERT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
  EXPECT_EQ(msgs_waiting(), 0u);
}

TEST_F(ImsgTest, DriverEventArrivesWithClassAndText) {
  init_and_register();
  EXPECT_EQ(ctl("event 611 link reset"), "ok 1");
  received r;
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(r.msg_num, FC_LOG_MSG);
  ASSERT_EQ(r.data.size(), sizeof(fc_log_msg_s));
  fc_log_msg_s ev;
  std::memcpy(&ev, r.data.data(), sizeof(ev));
  EXPECT_EQ(ev.msgclass, 611u);
  EXPECT_STREQ(ev.msgbuf, "link reset");
}

TEST_F(ImsgTest, DeregisteringUnknownHandleMakesNoDeviceRequest) {
  init_and_register();
  // Count from the moment the receive thread's post is in.
  ASSERT_TRUE(eventually([&] { return ctl("owners").find(" posted ") != std::string::npos; }));
  EXPECT_EQ(ctl("reset"), "ok");
  i_deregister_msg_handler(0x12345678);
  EXPECT_EQ(ctl("stats").rfind("requests 0 ", 0), 0u) << ctl("stats");
  // The known one makes both device requests and ends its receive thread.
  i_deregister_msg_handler(kOwner);
  EXPECT_EQ(ctl("stats").rfind("requests 2 register 0 deregister 2", 0), 0u) << ctl("stats");
  EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
  EXPECT_EQ(i_lookup_handler(kOwner), nullptr);
  EXPECT_EQ(ctl("owners"), "owners 0");
  EXPECT_EQ(i_msg_dev_lost(), 0);  // an end asked for is no loss
}

TEST_F(ImsgTest, RefusedRegistrationLeavesNothingBehind) {
  init();
  EXPECT_EQ(ctl("refuse 1"), "ok");
  testing::internal::CaptureStdout();
  EXPECT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iFail);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error registering message handler IMSGTEST\n");
  EXPECT_EQ(i_lookup_handler(kOwner), nullptr);
  EXPECT_EQ(imsg_rx_threads(), 0);
  // The refusal was for one registration only.
  EXPECT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iSuccess);
  ASSERT_NE(i_lookup_handler(kOwner), nullptr);
  EXPECT_STREQ(i_lookup_handler(kOwner)->owner_name, "IMSGTEST");
}

TEST_F(ImsgTest, LongNamesAreCutTo63Characters) {
  init();
  std::string name(80, 'N');
  ASSERT_EQ(i_register_msg_handler(kOwner, name.c_str(), nullptr, test_handler), iSuccess);
  EXPECT_EQ(std::string(i_lookup_handler(kOwner)->owner_name), std::string(63, 'N'));
  const std::string cut_name = std::string(63, 'N'), cut_dst = std::string(63, 'd');
  // The receive thread posts right after it has released the registrar.
  EXPECT_TRUE(eventually([&] {
    return ctl("owners").find(" 4B560101 " + cut_name + " posted") != std::string::npos;
  }));
  i_send_msg_by_name(std::string(70, 'd').c_str(), kOwner, 7, nullptr);
  ASSERT_TRUE(eventually([&] { return ctl("count 7") == "1"; }));
  EXPECT_NE(ctl("last").find("dst=" + cut_dst + " src="), std::string::npos);
}

// Occurrences of text in s.
size_t count_of(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) n++;
  return n;
}

TEST_F(ImsgTest, DriverGoneEndsReceiveThreadAndDropsSends) {
  init_and_register();
  StdoutToFile out(dir_.file("stdout"));
  EXPECT_EQ(i_msg_dev_lost(), 0);
  sim_.reset();
  ASSERT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
  EXPECT_EQ(i_msg_dev_lost(), 1);
  i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_SPEED_REQ, i_msg_alloc(256, 256, 0));
  i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_STATE_REQ, i_msg_alloc(256, 256, 0));
  EXPECT_TRUE(eventually([&] {
    return out.text().find("message 0x15000018 dropped") != std::string::npos;
  })) << out.text();
  EXPECT_NE(out.text().find("message 0x15000016 dropped"), std::string::npos);
  // Registration now fails at once instead of waiting for a device that is gone.
  EXPECT_EQ(i_register_msg_handler(kOwner + 1, "AGAIN", nullptr, test_handler), iFail);
  EXPECT_NE(out.text().find("Error registering message handler AGAIN\n"), std::string::npos);
  // Both connections broke and every later request failed, but the loss is one line.
  EXPECT_EQ(count_of(out.text(), "driver lost"), 1u) << out.text();
  EXPECT_NE(out.text().find(sock_ + ": driver lost (connection closed or failed)\n"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(i_msg_dev_lost(), 1);
}

// After a loss the library is closed and opened anew as a first open does, as often as the
// driver comes and goes; each open is sound again, and each loss is reported once.
TEST_F(ImsgTest, DriverRestartedIsReachedAgainAfterCloseAndOpen) {
  init_and_register();
  StdoutToFile out(dir_.file("stdout"));
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    sim_.reset();
    ASSERT_TRUE(eventually([] { return i_msg_dev_lost() == 1; }));
    i_msg_done();
    inited_ = false;
    // While the driver is away the open fails and is tried again later.
    testing::internal::CaptureStderr();
    EXPECT_EQ(i_msg_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sock_ + ": Connection refused\n");
    sim_ = std::make_unique<e2e::Process>(std::vector<std::string>{e2e::bin("ifcsim"), sock_});
    ASSERT_TRUE(e2e::wait_for_unix(sock_ + ".ctl"));
    init_and_register();
    EXPECT_EQ(i_msg_dev_lost(), 0);
    i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_SPEED_REQ, i_msg_alloc(256, 256, 0));
    received r;
    ASSERT_TRUE(next_msg(&r));
    EXPECT_EQ(r.msg_num, FCPH_GET_PORT_SPEED_CNF);
    EXPECT_EQ(imsg_rx_threads(), 1);
    EXPECT_EQ(count_of(out.text(), "driver lost"), size_t(round + 1)) << out.text();
  }
}

// i_msg_done without a deregistration ends the handler's receive thread with the session (no
// loss), and the next open starts as the first did.
TEST_F(ImsgTest, DoneWithoutDeregistrationEndsTheHandlerAndOpensAgain) {
  StdoutToFile out(dir_.file("stdout"));
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    init_and_register();
    ctl("event 611 round " + std::to_string(round));
    received r;
    ASSERT_TRUE(next_msg(&r));
    EXPECT_EQ(r.msg_num, FC_LOG_MSG);
    i_msg_done();
    inited_ = false;
    EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
    EXPECT_EQ(i_msg_dev_lost(), 0);
    // The driver forgot the registration with the connection it came over.
    EXPECT_TRUE(eventually([&] { return ctl("owners") == "owners 0"; })) << ctl("owners");
  }
  EXPECT_EQ(out.text().find("driver lost"), std::string::npos) << out.text();
}

// The halt closes the library on another thread while the main thread may be sending: the
// sends around the close are sent or dropped (with a message), never lost in a queue whose
// locks are gone, and the library's locks stay usable.
TEST_F(ImsgTest, SendsRacingTheCloseAreSentOrDropped) {
  init_and_register();
  StdoutToFile out(dir_.file("stdout"));
  std::atomic<bool> closed{false};
  std::thread sender([&] {
    for (int i = 0; i < 400 || !closed; i++)
      i_send_msg_by_name("nobody", kOwner, FCPH_GET_PORT_SPEED_REQ, i_msg_alloc(256, 256, 0));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  i_deregister_msg_handler(kOwner);
  i_msg_done();
  closed = true;
  sender.join();
  i_send_msg(kOwner, kOwner, FCPH_GET_PORT_STATE_REQ, nullptr);
  EXPECT_NE(out.text().find("message 0x15000018 dropped"), std::string::npos) << out.text();
  // The library opens again on the same locks.
  ASSERT_EQ(i_msg_init(), 1);
  ASSERT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iSuccess);
  i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_SPEED_REQ, i_msg_alloc(256, 256, 0));
  received r;
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(r.msg_num, FCPH_GET_PORT_SPEED_CNF);
}

// The handler has seen a message of this number (the wait's end for i_msg_wait).
int seen(void* msg_num) {
  std::lock_guard<std::mutex> l(rx_mu);
  for (const received& r : rx_msgs)
    if (r.msg_num == *static_cast<uint32_t*>(msg_num)) return 1;
  return 0;
}
int never(void*) {
  return 0;
}

std::string event_text(const received& r) {
  if (r.msg_num != FC_LOG_MSG || r.data.size() != sizeof(fc_log_msg_s)) return "";
  fc_log_msg_s ev;
  std::memcpy(&ev, r.data.data(), sizeof(ev));
  return ev.msgbuf;
}

// A requester that waits reads its own confirmation and runs the handler for it on its own
// thread; whatever the driver sends meanwhile (events, a message that needs a larger buffer)
// is handled there too, each message once and in the order sent. Once nobody waits, the
// receive thread takes the driver's messages again.
TEST_F(ImsgTest, WaitingRequesterHandlesItsConfirmationAndWhatComesMeanwhileInOrder) {
  init_and_register();
  // The confirmation comes late enough for the driver's messages to come while it is awaited.
  ASSERT_EQ(ctl("delay FCPH_GET_PORT_SPEED_REQ 400"), "ok");
  constexpr int kEvents = 20;
  send_speed_request();
  std::thread driver_messages([&] {
    ASSERT_TRUE(eventually([] { return imsg_rx_leaders() == 1; }));
    for (int k = 0; k < kEvents; k++) {
      EXPECT_EQ(ctl("event 700 meanwhile " + std::to_string(k)), "ok 1");
      if (k == kEvents / 2) {
        EXPECT_EQ(ctl("big 5000"), "ok 1");
      }
    }
  });
  uint32_t cnf = FCPH_GET_PORT_SPEED_CNF;
  // Generous: the confirmation is held 400 ms.
  EXPECT_EQ(i_msg_wait(std::chrono::steady_clock::now() + std::chrono::seconds(30), seen, &cnf), 1);
  const std::thread::id requester = std::this_thread::get_id();
  driver_messages.join();
  EXPECT_EQ(imsg_rx_leaders(), 0);

  // Every message once: the events in the order sent, the big one after its half, the
  // confirmation handled on the requester's thread.
  ASSERT_TRUE(eventually([] { return msgs_waiting() == kEvents + 2; }, 20000)) << msgs_waiting();
  int next_event = 0, confirmations = 0, big_at = -1;
  received r;
  while (next_msg(&r, 0)) {
    if (r.msg_num == FCPH_GET_PORT_SPEED_CNF) {
      confirmations++;
      EXPECT_EQ(r.by, requester);
      continue;
    }
    if (r.data.size() == 5000) {
      big_at = next_event;
      for (size_t i = 0; i < r.data.size(); i++) ASSERT_EQ(r.data[i], uint8_t(i % 251)) << i;
      continue;
    }
    EXPECT_EQ(event_text(r), "meanwhile " + std::to_string(next_event));
    next_event++;
  }
  EXPECT_EQ(confirmations, 1);
  EXPECT_EQ(next_event, kEvents);
  EXPECT_EQ(big_at, kEvents / 2 + 1);

  // Nobody waits now: the receive thread delivers.
  EXPECT_EQ(ctl("event 701 nobody waits"), "ok 1");
  ASSERT_TRUE(next_msg(&r));
  EXPECT_EQ(event_text(r), "nobody waits");
  EXPECT_NE(r.by, requester);
  EXPECT_EQ(i_msg_dev_lost(), 0);
}

// Requesters one after the other, with driver messages between them and during their waits:
// each gets its own confirmation; nothing is lost on the hand-overs between the receive
// thread and the requesters.
TEST_F(ImsgTest, HandOversBetweenRequestersAndTheReceiveThreadLoseNothing) {
  init_and_register();
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> events_sent{0};
  std::thread driver_messages([&] {
    while (!stop) {
      if (ctl("event 702 " + std::to_string(events_sent.load())) != "ok 1") return;
      events_sent++;
    }
  });
  uint32_t cnf = FCPH_GET_PORT_SPEED_CNF;
  int answered = 0;
  for (int i = 0; i < kRounds; i++) {
    send_speed_request();
    if (i_msg_wait(std::chrono::steady_clock::now() + std::chrono::seconds(10), seen, &cnf)) answered++;
    // Take this round's confirmation out, keep the events.
    std::lock_guard<std::mutex> l(rx_mu);
    for (auto it = rx_msgs.begin(); it != rx_msgs.end(); ++it)
      if (it->msg_num == FCPH_GET_PORT_SPEED_CNF) {
        rx_msgs.erase(it);
        break;
      }
  }
  stop = true;
  driver_messages.join();
  EXPECT_EQ(answered, kRounds);
  const int sent = events_sent.load();
  ASSERT_TRUE(eventually([&] { return msgs_waiting() == size_t(sent); }))
      << msgs_waiting() << " of " << sent;
  received r;
  for (int k = 0; k < sent; k++) {
    ASSERT_TRUE(next_msg(&r, 0));
    EXPECT_EQ(event_text(r), std::to_string(k));
  }
}

// The receive ends while a requester reads it: the requester returns at once, not at its
// deadline; the end is a loss of the driver only where the receive thread's would be one.
TEST_F(ImsgTest, ReceiveEndingWhileARequesterReadsItReturnsTheRequester) {
  struct {
    const char* what;
    std::function<void()> end;
    int lost;
  } cases[] = {
      {"the driver goes away", [this] { sim_.reset(); }, 1},
      {"the library closes (the halt)", [] { i_msg_done(); }, 0},
      {"the handler is deregistered", [] { i_deregister_msg_handler(kOwner); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!sim_) {
      sim_ = std::make_unique<e2e::Process>(std::vector<std::string>{e2e::bin("ifcsim"), sock_});
      ASSERT_TRUE(e2e::wait_for_unix(sock_ + ".ctl"));
    }
    init_and_register();
    StdoutToFile out(dir_.file(std::string("stdout-") + c.what));
    ASSERT_EQ(ctl("drop FCPH_GET_PORT_SPEED_REQ"), "ok");
    const auto t0 = std::chrono::steady_clock::now();
    auto waiter = std::async(std::launch::async, [] {
      send_speed_request();
      return i_msg_wait(std::chrono::steady_clock::now() + std::chrono::seconds(60), never, nullptr);
    });
    ASSERT_TRUE(eventually([] { return imsg_rx_leaders() == 1; }));
    c.end();
    // Generous, and far below the requester's own deadline.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
    EXPECT_EQ(i_msg_dev_lost(), c.lost);
    EXPECT_EQ(out.text(), c.lost ? sock_ + ": driver lost (connection closed or failed)\n" : "");
    i_msg_done();
    // A wait with no receive behind it returns at once.
    EXPECT_EQ(i_msg_wait(std::chrono::steady_clock::now() + std::chrono::seconds(60), never, nullptr), 0);
  }
}

// A driver on a listening socket played by a script: each request frame, with the number
// of its connection (0 the first accepted: the library's shared one), is answered with the
// bytes the script returns (none: the request waits, as a post does), or the connection is
// closed. One thread per connection; the script may block to stall its connection.
class FrameDriver {
 public:
  struct action {
    std::string answer;  // a whole answer frame, or nothing
    bool close = false;
  };
  using script = std::function<action(int conn, uint32_t code, const std::string& arg)>;

  explicit FrameDriver(script play) : play_(std::move(play)) {
    path_ = dir_.file("ifc.sock");
    lfd_ = e2e::listen_unix(path_);
    EXPECT_GE(lfd_, 0);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FrameDriver() {
    ::shutdown(lfd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : conns_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(lfd_);
  }
  const std::string& path() const { return path_; }

  // The answer frame to a post: the descriptor as the driver leaves it, then the message.
  static std::string post_answer(uint32_t status, uint32_t valid, const std::string& msg = "") {
    user_rcv_buf_t urb{};
    urb.valid_length = valid;
    urb.status = status;
    std::string arg(reinterpret_cast<const char*>(&urb), sizeof(urb));
    return wire_frame(0, (arg + msg).data(), arg.size() + msg.size());
  }
  static std::string ok() { return wire_frame(0, nullptr, 0); }

 private:
  void accept_loop() {
    for (int n = 0;; n++) {
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> l(mu_);
      fds_.push_back(fd);
      conns_.emplace_back([this, fd, n] { serve(fd, n); });
    }
  }
  static bool read_n(int fd, void* p, size_t n) {
    for (char* b = static_cast<char*>(p); n > 0;) {
      ssize_t r = ::recv(fd, b, n, 0);
      if (r <= 0) return false;
      b += r, n -= size_t(r);
    }
    return true;
  }
  void serve(int fd, int conn) {
    for (;;) {
      uint8_t head[WIRE_HEAD_SIZE];
      if (!read_n(fd, head, sizeof(head))) return;
      wire_head h = wire_get_head(head);
      std::string arg(h.length, '\0');
      if (!read_n(fd, arg.data(), arg.size())) return;
      action a = play_(conn, h.word, arg);
      if (a.close) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      if (!a.answer.empty() &&
          ::send(fd, a.answer.data(), a.answer.size(), MSG_NOSIGNAL) != ssize_t(a.answer.size()))
        return;
    }
  }

  e2e::TempDir dir_;
  std::string path_;
  int lfd_ = -1;
  script play_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
};

// A receive that ends while its registration stands leaves the handler without messages: the
// driver is lost (one line, with the cause), whatever ended it.
TEST(ImsgDriverLoss, ReceiveEndedWithoutDeregistrationIsALoss) {
  const std::string too_big_for_any =
      FrameDriver::post_answer(Imsg_Buf_Too_Small, IMSG_DEV_RX_BUF_MAX);
  struct {
    const char* what;
    FrameDriver::action post;  // the driver's answer to every post
    const char* lines;         // what the library prints before its loss line
    const char* cause;
  } cases[] = {
      {"the driver ends the receive",
       {FrameDriver::post_answer(Imsg_Buf_Not_Used, 0)},
       "",
       "receive ended by the driver"},
      {"the driver answers with an empty buffer",
       {FrameDriver::post_answer(Imsg_Buf_Empty, 0)},
       "",
       "receive ended by the driver"},
      {"the receive connection closes", {"", true}, "", "connection closed or failed"},
      {"an answer longer than the wire allows",
       {std::string(reinterpret_cast<const char*>("\0\0\0\0\xFF\xFF\xFF\x7F"), WIRE_HEAD_SIZE)},
       "",
       "connection closed or failed"},
      {"no receive buffer takes the message",
       {too_big_for_any},
       "Buffer STILL too small???\n",
       "message too big for any receive buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameDriver drv([&](int, uint32_t code, const std::string&) -> FrameDriver::action {
      if (code == IMSG_IOC_POST) return c.post;
      return {FrameDriver::ok()};
    });
    setenv("IFC_DEVICE", drv.path().c_str(), 1);
    e2e::TempDir dir;
    StdoutToFile out(dir.file("stdout"));
    ASSERT_EQ(i_msg_init(), 1);
    EXPECT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iSuccess);
    EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
    EXPECT_EQ(i_msg_dev_lost(), 1);
    EXPECT_EQ(out.text(), std::string(c.lines) + drv.path() + ": driver lost (" + c.cause + ")\n");
    EXPECT_EQ(msgs_waiting(), 0u);
    i_msg_done();
  }
}

// A driver that leaves an answer half-written holds the requester that reads it no longer
// than the driver wait: the receive is taken as broken, and the driver as lost.
TEST(ImsgDriverLoss, AnswerLeftHalfWrittenWhileARequesterReadsIsALoss) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  const std::string whole =
      FrameDriver::post_answer(Imsg_Buf_Rcvd, 0, std::string(IMSG_HDR_SIZE, '\0'));
  std::future<int> waiter;  // ends after the driver, whose end releases a reader held up
  FrameDriver drv([&](int, uint32_t code, const std::string&) -> FrameDriver::action {
    if (code != IMSG_IOC_POST) return {FrameDriver::ok()};
    open.wait();
    return {whole.substr(0, WIRE_HEAD_SIZE + 12)};  // inside the descriptor, then nothing
  });
  setenv("IFC_DEVICE", drv.path().c_str(), 1);
  e2e::TempDir dir;
  StdoutToFile out(dir.file("stdout"));
  ASSERT_EQ(i_msg_init(), 1);
  ASSERT_EQ(i_register_msg_handler(kOwner, "IMSGTEST", nullptr, test_handler), iSuccess);
  waiter = std::async(std::launch::async, [] {
    i_send_msg_by_name("fcph", kOwner, FCPH_GET_PORT_SPEED_REQ, nullptr);
    return i_msg_wait(std::chrono::steady_clock::now() + std::chrono::seconds(60), never, nullptr);
  });
  ASSERT_TRUE(eventually([] { return imsg_rx_leaders() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  gate.set_value();
  // Generous, and far below the requester's own deadline.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(IMSG_DEV_WAIT_MS));
  EXPECT_TRUE(eventually([] { return imsg_rx_threads() == 0; }));
  EXPECT_EQ(i_msg_dev_lost(), 1);
  EXPECT_EQ(out.text(), drv.path() + ": driver lost (connection closed or failed)\n");
  EXPECT_EQ(msgs_waiting(), 0u);
  i_msg_done();
}

// The sender never waits for a driver that reads nothing: its sends go out in part, are
// refused by the socket or queue behind the others, and once the driver reads again every
// message arrives whole and in the order sent.
TEST(ImsgSend, SenderNeverWaitsForADriverThatDoesNotRead) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::string>> got;  // msg_num and data of each send
  FrameDriver drv([&](int, uint32_t code, const std::string& arg) -> FrameDriver::action {
    open.wait();
    if (code == IMSG_IOC_SEND_BY_NAME && arg.size() >= IMSG_HDR_SIZE) {
      std::lock_guard<std::mutex> l(mu);
      got.emplace_back(wire_get_u32(arg.data() + offsetof(user_msg_s, msg_num)),
                       arg.substr(IMSG_HDR_SIZE));
    }
    return {FrameDriver::ok()};
  });
  setenv("IFC_DEVICE", drv.path().c_str(), 1);
  ASSERT_EQ(i_msg_init(), 1);
  // Sizes beside and beyond a socket buffer, so that frames are taken whole, in part and not.
  const uint32_t sizes[] = {16, 300000, 0, 150000, 1000};
  constexpr int kSends = 40;
  auto sender = std::async(std::launch::async, [&] {
    for (int i = 0; i < kSends; i++) {
      uint32_t size = sizes[i % std::size(sizes)];
      uint8_t* d = size ? static_cast<uint8_t*>(i_msg_alloc(size, size, 0)) : nullptr;
      if (d) std::memset(d, 'a' + i % 26, size);
      i_send_msg_by_name("fcph", kOwner, 0x15000100 + uint32_t(i), d);
    }
  });
  // Generous: the sends only queue; a sender blocked behind the driver would never finish.
  bool finished = sender.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate.set_value();
  sender.wait();
  EXPECT_TRUE(finished) << "a send waited for the driver";
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> l(mu);
        return got.size() == kSends;
      },
      20000));
  i_msg_done();
  for (int i = 0; i < kSends; i++) {
    SCOPED_TRACE(i);
    uint32_t size = sizes[i % std::size(sizes)];
    EXPECT_EQ(got[i].first, 0x15000100 + uint32_t(i));
    EXPECT_EQ(got[i].second, std::string(size, char('a' + i % 26)));
  }
}

}  // namespace
