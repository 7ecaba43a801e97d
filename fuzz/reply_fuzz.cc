// Harness: the reply handler's decoding of driver confirmations. The input's first byte
// chooses the room of the waiting reply buffer and the suffix the FCP object handler left
// in it; the rest is the data of a message, at most what a receive buffer holds. That data
// is handed to the reply handler as the confirmation of every answer of the message
// catalogue in turn, each inside a transaction armed for it as a requester arms it; then
// as a driver event that arrives while another answer is awaited, as a message without a
// data area, and its first word as a driver error report. Every reply text must end
// inside its buffer; the message is the handler's to release (LeakSanitizer sees the rest).
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/driver/sndreply.h"
#include "agent/driver/sndwait.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "fcmsg/fcmsg.h"
#include "fuzz/fuzz_env.h"
#include "fuzz/harness.h"
#include "imsg_lib/imsg_lib.h"

namespace {

constexpr uint32_t kOwner = 0x4B560001;
constexpr size_t kMaxData = IMSG_RX_BUF_SIZE - IMSG_HDR_SIZE;
constexpr size_t kRooms[] = {1, 16, 64, 4096};
const char* const kSuffixes[] = {"4.13.1.5", "4.13.1.10", "", "3.5.1.3"};
constexpr uint32_t kAllDebug = 0xFFFFFFFF;
constexpr uint32_t kAllSeverities = 0x1F;
constexpr uint32_t kOpenRotate = 2;
constexpr off_t kLogLimit = 1 << 20;

void setup() {
  snprintf(fclogfn, sizeof fclogfn, "%s", fuzz::scratch_path("fcevents.log").c_str());
  fclogom = kOpenRotate;
  fclogfs = kAllSeverities;
  debug = kAllDebug;
  fclog_open();
}

user_msg_t* make_msg(uint32_t num, const uint8_t* data, size_t len) {
  uint8_t* area = static_cast<uint8_t*>(i_msg_alloc(len, len, 0));
  if (len > 0) memcpy(area, data, len);
  user_msg_t* msg = i_msg_header(area);
  msg->msg_num = num;
  msg->data_length = static_cast<uint32_t>(len);
  return msg;
}

// One transaction armed for expect (with the request data the check compares), whose reply
// buffer of room bytes holds suffix; msg is handed to the reply handler. A transaction that
// got nothing is ended as a set would be.
void transaction(uint32_t expect, const uint8_t* expect_data, size_t expect_size, user_msg_t* msg,
                 size_t room, const char* suffix) {
  char* reply = static_cast<char*>(malloc(room));
  set_expected_resp(expect, expect_data, expect_size);
  prepare_for_wait(reply, room, suffix);
  kavond_msg_handler(kOwner, msg);
  if (BUF_IN_USE.load() != 0) {  // disarmed, so that the check lets the set through
    clear_expected_resp();
    // The request's own bytes pass its check even where nothing was checked (an answer
    // dropped before the check leaves the arming in place).
    cmp_with_expected_resp(expect, expect_data, expect_size);
    recv_drv_msg(nullptr, 0, 0, 0, 1);
  }
  wait_on_send(reply);
  if (memchr(reply, '\0', room) == nullptr) abort();  // a reply text ran past its buffer
  free(reply);
}

}  // namespace

void fuzz_reply(const uint8_t* data, size_t size) {
  static const bool ready = (setup(), true);
  (void)ready;
  if (size == 0) return;
  uint8_t choice = data[0];
  const uint8_t* body = data + 1;
  size_t len = size - 1 < kMaxData ? size - 1 : kMaxData;
  size_t room = kRooms[choice & 3];
  const char* suffix = kSuffixes[(choice >> 2) & 3];

  // A requester arms the check with its request, whose first word is the FCP object id:
  // here the data itself, so that the FCP answer passes the check.
  for (const fm_msg_def& m : fm_catalogue)
    transaction(m.answer, body, len, make_msg(m.answer, body, len), room, suffix);
  // A driver event while the adapter count is awaited: logged, nothing delivered.
  transaction(ZUL_GET_ADAPTER_COUNT_RESP, nullptr, 0, make_msg(FC_LOG_MSG, body, len), room,
              suffix);
  // A bare header: nothing to decode.
  user_msg_t* bare = make_msg(FCPH_GET_PORT_SPEED_CNF, body, len);
  bare->data = 0;
  transaction(FCPH_GET_PORT_SPEED_CNF, nullptr, 0, bare, room, suffix);
  // A driver error report carries a number in place of the message.
  uint32_t result = 0;
  memcpy(&result, body, len < sizeof result ? len : sizeof result);
  kavond_msg_handler(SND_DRIVER_ERROR_OWNER,
                     reinterpret_cast<user_msg_t*>(static_cast<uintptr_t>(result)));
  fuzz::trim_log(fclogfd, kLogLimit);
}
