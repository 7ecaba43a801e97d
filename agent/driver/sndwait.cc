// The request/confirmation rendezvous. Lock order: MSG_mutex before SNMP_mutex; the
// receive thread takes only SNMP_mutex. The end of a transaction is exactly-once: the
// test-and-clear of BUF_IN_USE happens under SNMP_mutex on both sides.
#include "agent/driver/sndwait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "agent/driver/fcvalue.h"
#include "agent/driver/sndmatch.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/flags.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"
#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "imsg_lib/imsg_lib.h"

std::atomic<int> BUF_IN_USE{0};
std::atomic<int> SEND_STATE{0};
std::atomic<int> RECV_STATE{0};

// The locks live as long as the process: a halt on the signal thread may close the
// session while the main thread holds MSG_mutex inside a transaction.
static std::mutex MSG_mutex;
static std::mutex SNMP_mutex;
static std::condition_variable snd_released;  // BUF_IN_USE went to 0

// Under SNMP_mutex.
static char* ZUL_buf = nullptr;
static size_t ZUL_len = 0;
static uint32_t expected_msg_num = 0xBAD;
static uint32_t expected_resp_valid = 0;
static uint32_t expected_fcp_obj_id = 0xBAD2;
static snd_ident expected_ident;  // what the awaited answer carries back of its request
// Every arming starts a new transaction number; the reply handler's check remembers the
// number it accepted a message for, and a delivery for any other transaction is dropped.
static uint64_t expected_seq = 1;
static uint64_t accepted_seq = 0;
static uint64_t checked_seq = 0;  // the arming that the last check saw
// What the armed request is about, when its answers cannot tell objects apart.
static bool expected_ambiguous = false;
static std::string expected_object;

// Answer numbers in quarantine after a time-out: the object of the timed-out request, the
// answers of the number sent and not yet come, and when the quarantine ends at the latest.
struct snd_quarantine {
  std::string object;
  int owed = 0;
  std::chrono::steady_clock::time_point until;
};
static std::map<uint32_t, snd_quarantine> quarantined;
static std::condition_variable snd_quiet;  // a quarantine ended

static int64_t driver_to_ms = 0;

int thread_init() {
  return 0;
}

void snd_close_bh() {
  // Nothing to destroy: the rendezvous locks outlive the session (see MSG_mutex).
}

void prepare_for_wait(char* reply, size_t reply_size, const char* preset) {
  SEND_STATE = 1;
  MSG_mutex.lock();
  SEND_STATE = 2;
  {
    std::lock_guard<std::mutex> hold(SNMP_mutex);
    SEND_STATE = 3;
    ZUL_buf = reply;
    ZUL_len = reply_size;
    if (preset != nullptr && reply_size > 0) snprintf(reply, reply_size, "%s", preset);
    BUF_IN_USE = 1;
    debug_print(DBG_HALT, "P prepare_for_wait: set BUF_IN_USE to 1.\n");
  }
  SEND_STATE = 4;
}

// The wait's end for the message library: the confirmation has released the requester.
static int snd_buf_released(void*) {
  return BUF_IN_USE.load() == 0;
}

void wait_on_send(char* text) {
  SEND_STATE = 5;
  driver_to_ms = elapsedmillitime() + SND_DRIVER_TIMEOUT_MS;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SND_DRIVER_TIMEOUT_MS);
  {
    std::unique_lock<std::mutex> hold(SNMP_mutex);
    SEND_STATE = 6;
    if (BUF_IN_USE.load() != 0) {
      // The requester reads the driver's messages itself while it waits, so the reply
      // handler runs on this thread and the confirmation needs no hand-over from the
      // receive thread. Should the receive end meanwhile, the rest of the wait is the
      // condition wait below.
      hold.unlock();
      i_msg_wait(deadline, snd_buf_released, nullptr);
      hold.lock();
    }
    snd_released.wait_until(hold, deadline, [] { return BUF_IN_USE.load() == 0; });
    // The wait is over; the outcome is decided under the lock taken anew. Marker 7 says the
    // requester is about to take SNMP_mutex (a dump that shows it finds the requester
    // blocked there), so it is set without the lock. Keeping the lock would save no system
    // call: the condition wait takes the mutex back as contended, and whichever unlock
    // comes first after it makes the futex wake, this one or the one at the end.
    hold.unlock();
    SEND_STATE = 7;
    hold.lock();
    if (BUF_IN_USE.load() != 0) {
      SEND_STATE = 8;
      BUF_IN_USE = 0;
      debug_print(DBG_HALT, "P wait_on_send: set BUF_IN_USE to 0.\n");
      // The entry quotes as much of the request's text as fits its buffer.
      char timeout_entry[260];
      snprintf(timeout_entry, sizeof timeout_entry, "Message timeout (%.*s)",
               static_cast<int>(sizeof timeout_entry - 19), text);
      error_text(text, ZUL_len > 0 ? ZUL_len : 1, "driver timeout");
      fclog_append(FCLOG_ZUL, FCLOG_ERROR, timeout_entry, FCLOG_NOERR);
      if (expected_ambiguous) {
        // Its answer may still come; a request about the same object already counted.
        auto [q, fresh] = quarantined.try_emplace(expected_msg_num);
        if (fresh) {
          q->second.object = expected_object;
          q->second.owed = 1;
        }
        q->second.until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(SND_DRIVER_TIMEOUT_MS);
      }
    }
    SEND_STATE = 9;
    ZUL_buf = nullptr;
    ZUL_len = 0;
  }
  SEND_STATE = 10;
  debug_print(DBG_FCREPLY, "wait_on_send: unlocking MSG_mutex\n");
  MSG_mutex.unlock();
  SEND_STATE = 11;
}

bool recv_drv_msg(const void* value, size_t value_size, uint32_t count, int32_t type,
                  uint32_t set_flag) {
  RECV_STATE = 1;
  std::unique_lock<std::mutex> hold(SNMP_mutex);
  RECV_STATE = 2;
  if (BUF_IN_USE.load() == 0 || accepted_seq != expected_seq || ZUL_buf == nullptr ||
      ZUL_len == 0) {
    debug_print(DBG_FCREPLY, "recv_drv_msg: BUF_IN_USE = %d\nwait_on_send must have timed out\n",
                BUF_IN_USE.load());
    RECV_STATE = 3;
    return false;
  }
  RECV_STATE = 4;
  if (set_flag == 0) {
    if (type == FCT_STRING) {
      const char* datap = value != nullptr ? static_cast<const char*>(value) : "";
      size_t len = value != nullptr ? strnlen(datap, value_size) : 0;
      debug_print(DBG_FCREPLY, "strlen(datap) = %d\ndatap = %.*s\n", (int)len, (int)len, datap);
      if (len >= ZUL_len) len = ZUL_len - 1;
      memcpy(ZUL_buf, datap, len);
      ZUL_buf[len] = '\0';
    } else {
      fc_typ2str(ZUL_buf, ZUL_len, value, value_size, count, type);
    }
  }
  BUF_IN_USE = 0;
  debug_print(DBG_HALT, "P recv_drv_msg: set BUF_IN_USE to 0.\n");
  hold.unlock();
  snd_released.notify_all();
  RECV_STATE = 5;
  return true;
}

bool snd_peek_reply(char* out, size_t out_size) {
  std::lock_guard<std::mutex> hold(SNMP_mutex);
  if (out_size == 0) return false;
  out[0] = '\0';
  if (BUF_IN_USE.load() == 0 || ZUL_buf == nullptr) return false;
  snprintf(out, out_size, "%.*s", static_cast<int>(strnlen(ZUL_buf, ZUL_len)), ZUL_buf);
  return true;
}

// Under SNMP_mutex: waits while number is in quarantine for another object than object;
// a request about the same object adds its answer to those owed.
static void snd_wait_quarantine(std::unique_lock<std::mutex>& hold, uint32_t number,
                                const std::string& object) {
  auto q = quarantined.find(number);
  if (q == quarantined.end()) return;
  if (q->second.object == object) {
    ++q->second.owed;
    return;
  }
  auto until = q->second.until;
  snd_quiet.wait_until(hold, until, [&] { return quarantined.count(number) == 0; });
  quarantined.erase(number);  // passed without its answers: they are taken as lost
}

void set_expected_resp(uint32_t number, const void* data, size_t size, const char* dest) {
  std::unique_lock<std::mutex> hold(SNMP_mutex);
  const uint8_t* request = static_cast<const uint8_t*>(data);
  if (request == nullptr) size = 0;
  const fm_msg_def* def = fm_find(number);
  if (def != nullptr && def->answer != number) def = nullptr;
  expected_ambiguous = def != nullptr && snd_ident_ambiguous(*def);
  if (expected_ambiguous) {
    expected_object = snd_object_of(*def, dest, request, size);
    snd_wait_quarantine(hold, number, expected_object);
  }
  expected_msg_num = number;
  expected_resp_valid = 1;
  // A request too short for an object id expects none (never the last request's).
  expected_fcp_obj_id =
      number == ZUL_FCP_RESP && size >= sizeof(uint32_t) ? wire_get_u32(data) : 0;
  expected_ident.take(def, request, size);
  ++expected_seq;
}

uint32_t get_expected_resp() {
  std::lock_guard<std::mutex> hold(SNMP_mutex);
  return expected_msg_num;
}

void clear_expected_resp() {
  std::lock_guard<std::mutex> hold(SNMP_mutex);
  // Only the arming that the last check saw: when the waiter timed out and the next
  // transaction armed between the check and this call, that one keeps its check.
  if (checked_seq == expected_seq) expected_resp_valid = 0;
}

// Under SNMP_mutex: an answer of a number in quarantine has come.
static void snd_answer_came(uint32_t number) {
  auto q = quarantined.find(number);
  if (q == quarantined.end() || --q->second.owed > 0) return;
  quarantined.erase(q);
  snd_quiet.notify_all();
}

int cmp_with_expected_resp(uint32_t number, const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(SNMP_mutex);
  snd_answer_came(number);
  accepted_seq = expected_seq;
  checked_seq = expected_seq;
  if (expected_resp_valid == 0) return 1;
  const uint8_t* answer = static_cast<const uint8_t*>(data);
  if (answer == nullptr) length = 0;
  uint32_t word = length >= sizeof(uint32_t) ? wire_get_u32(answer) : 0;
  if (number == expected_msg_num && number == ZUL_FCP_RESP && word != expected_fcp_obj_id) {
    debug_print(DBG_HANDLER, "\tFCP Response doesn't match: got %d / exepect %d\n", word,
                expected_fcp_obj_id);
  } else if (number == expected_msg_num) {
    // The same message: it must also be the answer of the same request.
    if (expected_ident.matches(answer, length)) return 1;
    debug_print(DBG_HANDLER, "\tResponse of another request: 0x%X\n", number);
  } else if (debug_on(DBG_HANDLER)) {
    printf("\tResponse mis-match: got 0x%X / exepected 0x%X\n", number, expected_msg_num);
  }
  accepted_seq = 0;  // no transaction: a later delivery attempt is dropped
  return 0;
}

static const char* fcp_status_name(uint32_t status) {
  switch (status) {
    case iSuccess:
      return "Operation Successful";
    case iFail:
      return "Operation failed";
    case iBusy:
      return "Driver busy";
    case iPending:
      return "Operation pending";
    case iFatal:
      return "Fatal Error";
    default:
      return "Unknown status";
  }
}

bool fcp_error_resp(const zul_msg* answer) {
  const char* object = fm_fcp_object_name(answer->obj_id);
  char text[128];
  int len = error_text(text, sizeof text, " %s: %s", object ? object : "Unknown object",
                       fcp_status_name(answer->status));
  return recv_drv_msg(text, sizeof text, static_cast<uint32_t>(len), FCT_STRING, 0);
}

void handle_sigusr() {
  printf("BUF_IN_USE = %d\n", BUF_IN_USE.load());
  printf("SEND_STATE = %d\n", SEND_STATE.load());
  printf("RECV_STATE = %d\n", RECV_STATE.load());
  fflush(stdout);
}
