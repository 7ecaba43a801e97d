// The rendezvous between a requester on the main thread and the reply handler on the
// message library's receive thread: one transaction at a time (MSG_mutex), a busy flag
// and pending reply buffer under SNMP_mutex, a condition variable wait with a 2000 ms
// deadline, progress markers for the SIGUSR1 dump, and the expected-confirmation check
// that keeps a late confirmation from becoming another request's answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct zul_msg;

constexpr int SND_DRIVER_TIMEOUT_MS = 2000;

extern std::atomic<int> BUF_IN_USE;
extern std::atomic<int> SEND_STATE;  // requester progress, 0 to 11
extern std::atomic<int> RECV_STATE;  // receiver progress, 0 to 5

// 0, or the failure code of making a rendezvous lock (the locks are made once per
// process and never destroyed, so that a halt cannot destroy a lock that another
// thread holds).
int thread_init();
// Kept for the close sequence; the locks outlive the session (see thread_init).
void snd_close_bh();

// Takes MSG_mutex, raises BUF_IN_USE and names reply (reply_size bytes) as the pending
// reply buffer; writes preset into it (under the lock) when not null.
void prepare_for_wait(char* reply, size_t reply_size, const char* preset = nullptr);
// Waits for the confirmation or the deadline, writes the time-out text on a time-out
// (and logs it), then releases MSG_mutex.
void wait_on_send(char* text);

// Receive side: writes the value text into the pending reply buffer and releases the
// waiter; does nothing when nobody waits. set_flag nonzero leaves the buffer unchanged.
// value_size bounds what is read at value. False when nobody waited: the value is dropped.
bool recv_drv_msg(const void* value, size_t value_size, uint32_t count, int32_t type,
                  uint32_t set_flag);
// Copies the pending reply buffer's text into out (out_size bytes) while a requester
// waits; false when nobody waits. (The description object reads the suffix there.)
bool snd_peek_reply(char* out, size_t out_size);

// Expected-confirmation check; the requester arms it before every send with the answer
// number and its request's data area (size bytes), whose identifying bytes (sndmatch.h)
// the answer must carry back, and the request's destination.
// Quarantine: after a time-out of a message whose answers cannot tell two objects apart
// (snd_ident_ambiguous), the arming of a request of that answer number about another object
// waits until every answer owed for the number has come (and been dropped) or until one
// driver wait has passed since the last such time-out, so that a late answer is never taken
// for another object's. Requests of other numbers, and about the same object, go on.
void set_expected_resp(uint32_t number, const void* data, size_t size, const char* dest = nullptr);
uint32_t get_expected_resp();
void clear_expected_resp();
// 1 when the message (data: its data area of length bytes, or null) is acceptable: the
// check is not armed, or it is the awaited answer number of the awaited request.
int cmp_with_expected_resp(uint32_t number, const void* data, size_t length);

// The error reply of a failed FCP object request: "Error:  <object>: <status>".
bool fcp_error_resp(const zul_msg* answer);  // as recv_drv_msg
// Prints BUF_IN_USE, SEND_STATE and RECV_STATE.
void handle_sigusr();
