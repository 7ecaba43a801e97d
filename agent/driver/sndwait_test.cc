// The rendezvous on its own: the time-out with its reply and event log entry, a late
// value after it, the quarantine after a time-out of a message whose answers cannot tell two
// objects apart, the error texts of failed FCP object requests, and the state dump.
#include "agent/driver/sndwait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "agent/driver/fcvalue.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/fclog_testlog.h"
#include "agent/server/ffile.h"
#include "fcmsg/fcmsg.h"

namespace {

// One transaction whose value is delivered at once; the reply text afterwards.
std::string delivered(const void* value, size_t size, uint32_t count, int32_t type,
                      uint32_t set_flag = 0) {
  static char reply[128];
  snprintf(reply, sizeof reply, "%s", "before");
  set_expected_resp(0x15000017, nullptr, 0);
  prepare_for_wait(reply, sizeof reply);
  cmp_with_expected_resp(0x15000017, nullptr, 0);
  recv_drv_msg(value, size, count, type, set_flag);
  wait_on_send(reply);
  return reply;
}

TEST(Rendezvous, DeliveredValuesAndMarkers) {
  uint32_t speed = 4;
  EXPECT_EQ(delivered(&speed, sizeof speed, 1, FCT_UINT), "4");
  EXPECT_EQ(RECV_STATE.load(), 5);
  EXPECT_EQ(SEND_STATE.load(), 11);
  EXPECT_EQ(BUF_IN_USE.load(), 0);
  // A text is copied whole, whatever its count says; a set leaves the buffer alone.
  EXPECT_EQ(delivered("Vendor X", 9, 1, FCT_STRING), "Vendor X");
  EXPECT_EQ(delivered(nullptr, 0, 0, 0, 1), "before");
  // A text longer than the reply buffer is cut to it.
  std::string big(300, 'v');
  EXPECT_EQ(delivered(big.c_str(), big.size() + 1, 0, FCT_STRING), big.substr(0, 127));
}

TEST(Rendezvous, TimeOutRepliesLogsAndDropsTheLateValue) {
  TempEventLog events;
  ASSERT_TRUE(events.open());

  // The pending text is longer than the entry can quote.
  char reply[512];
  std::string text = "4.4.1.6." + std::string(300, 'x');
  snprintf(reply, sizeof reply, "%s", text.c_str());
  set_expected_resp(ZUL_FCP_RESP, nullptr, 0);
  prepare_for_wait(reply, sizeof reply);
  wait_on_send(reply);
  EXPECT_STREQ(reply, "Error: driver timeout");
  EXPECT_EQ(BUF_IN_USE.load(), 0);
  EXPECT_EQ(SEND_STATE.load(), 11);
  // Nobody waits any more: the value changes nothing.
  uint32_t late = 7;
  cmp_with_expected_resp(ZUL_FCP_RESP, nullptr, 0);
  recv_drv_msg(&late, sizeof late, 1, FCT_UINT, 0);
  EXPECT_EQ(RECV_STATE.load(), 3);
  EXPECT_STREQ(reply, "Error: driver timeout");

  std::string log = events.text();
  size_t at = log.find("ZUL ERROR: Message timeout (4.4.1.6.xxx");
  ASSERT_NE(at, std::string::npos) << log;
  std::string entry = log.substr(at, log.find('\n', at) - at);
  EXPECT_LT(entry.size(), 255u);
  EXPECT_EQ(entry.find_first_not_of('x', entry.find("4.4.1.6.") + 8), std::string::npos) << entry;
}

// A port speed request (and answer) about the port with wwn.
struct SpeedRequest {
  uint8_t data[256] = {};
  explicit SpeedRequest(uint8_t last) {
    const uint8_t wwn[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, last};
    memcpy(data + 80, wwn, sizeof wwn);
  }
  void arm() const { set_expected_resp(FCPH_GET_PORT_SPEED_CNF, data, sizeof data, "fcph"); }
};

// One armed transaction answered with value (the answer number ans, its data that of req).
std::string answered(uint32_t ans, const uint8_t* req, uint32_t value) {
  char reply[64] = "";
  prepare_for_wait(reply, sizeof reply);
  if (cmp_with_expected_resp(ans, req, 256)) {
    clear_expected_resp();
    recv_drv_msg(&value, sizeof value, 1, FCT_UINT, 0);
  }
  wait_on_send(reply);
  return reply;
}

std::string timed_out() {
  char reply[64] = "3.5.1.3";
  prepare_for_wait(reply, sizeof reply);
  wait_on_send(reply);
  return reply;
}

TEST(Rendezvous, QuarantineHoldsOnlyRequestsAboutAnotherObject) {
  using clock = std::chrono::steady_clock;
  const SpeedRequest port0(0x45), port1(0x9A);
  // Well inside the driver wait that a quarantine lasts at the most.
  constexpr auto kPrompt = std::chrono::milliseconds(SND_DRIVER_TIMEOUT_MS / 2);

  port0.arm();
  ASSERT_EQ(timed_out(), "Error: driver timeout");
  auto out = clock::now();
  // Another message, and the same message about the same port, go on at once.
  uint8_t address[256] = {};
  memcpy(address, port1.data, sizeof address);
  set_expected_resp(FCPH_GET_FC_ADDRESS_CNF, address, sizeof address, "fcph");
  EXPECT_EQ(answered(FCPH_GET_FC_ADDRESS_CNF, address, 0x010100), "65792");
  port0.arm();
  EXPECT_EQ(answered(FCPH_GET_PORT_SPEED_CNF, port0.data, 4), "4");
  EXPECT_LT(clock::now() - out, kPrompt);

  // Another port waits until the answer still owed has come.
  auto armed = std::async(std::launch::async, [&] {
    port1.arm();
    return clock::now();
  });
  EXPECT_EQ(armed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto late = clock::now();
  uint32_t speed = 2;
  ASSERT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_SPEED_CNF, port0.data, 256), 1);
  EXPECT_GE(armed.get(), late);
  EXPECT_FALSE(recv_drv_msg(&speed, sizeof speed, 1, FCT_UINT, 0));  // dropped: nobody waits
  EXPECT_EQ(answered(FCPH_GET_PORT_SPEED_CNF, port1.data, 8), "8");

  // An answer that never comes holds another port for one driver wait.
  port1.arm();
  ASSERT_EQ(timed_out(), "Error: driver timeout");
  out = clock::now();
  port0.arm();
  EXPECT_GE(clock::now() - out, kPrompt);
  EXPECT_EQ(answered(FCPH_GET_PORT_SPEED_CNF, port0.data, 4), "4");
}

TEST(Rendezvous, FcpErrorTexts) {
  struct Case {
    uint32_t obj, status;
    const char* text;
  } cases[] = {
      {2, 2, "Error:  Node Name: Operation failed"},
      {40, 9, "Error:  Unknown object: Unknown status"},
      {1, 1, "Error:  Auto Assign SCSI ID: Operation Successful"},
      {15, 3, "Error:  Target Blocking: Driver busy"},
      {16, 4, "Error:  Description: Operation pending"},
      {20, 5, "Error:  SCSI III Address: Fatal Error"},
      {0x80000004, 2, "Error:  Unknown object: Operation failed"},
  };
  for (const Case& c : cases) {
    char reply[128] = "before";
    zul_msg answer{};
    answer.obj_id = c.obj;
    answer.status = c.status;
    set_expected_resp(ZUL_FCP_RESP, &c.obj, sizeof c.obj);
    prepare_for_wait(reply, sizeof reply);
    cmp_with_expected_resp(ZUL_FCP_RESP, &c.obj, sizeof c.obj);
    fcp_error_resp(&answer);
    wait_on_send(reply);
    EXPECT_STREQ(reply, c.text);
  }
}

TEST(Rendezvous, StateDump) {
  uint32_t speed = 2;
  ASSERT_EQ(delivered(&speed, sizeof speed, 1, FCT_UINT), "2");
  testing::internal::CaptureStdout();
  handle_sigusr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BUF_IN_USE = 0\nSEND_STATE = 11\nRECV_STATE = 5\n");
}

}  // namespace
