// Back half of the message library: the driver's control device. On Linux the device is a
// Unix-domain stream socket (path in IFC_DEVICE, /dev/ifc when unset); each control request
// is one frame "u32 code | u32 length | argument", answered by "i32 result | u32 length |
// argument as the driver left it", in order, on the same connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fcmsg/wire.h"

// The longest the library waits for the driver outside a post (its connect, the answer of a
// registration or deregistration), the same as the agent's wait for a confirmation: a driver
// that lets it pass is taken as lost.
inline constexpr int IMSG_DEV_WAIT_MS = 2000;

// Deadlines of the waits on a connection.
using imsg_clock = std::chrono::steady_clock;
using imsg_deadline = imsg_clock::time_point;
// No deadline: the wait lasts as long as the driver holds it (the posts).
inline constexpr imsg_deadline IMSG_NO_DEADLINE = imsg_deadline::max();
// No wait at all: only what the socket takes or holds at once.
inline constexpr imsg_deadline IMSG_NO_WAIT = imsg_deadline::min();

// The device path: $IFC_DEVICE, or /dev/ifc.
const char* imsg_dev_path();

// A new connection to the device, or -1 (errno set; ETIMEDOUT when the driver accepted
// nothing within IMSG_DEV_WAIT_MS).
int imsg_dev_connect();

// One request frame and its answer on connection fd, both before the deadline until. The
// answer argument is copied into ans (at most ans_len bytes; the rest is read and dropped)
// and its full length stored in *got. Returns false when the connection is broken, the
// answer is malformed or the deadline passed; else the driver's result is in *result.
bool imsg_dev_call(int fd, uint32_t code, const void* arg, size_t arg_len, const void* arg2,
                   size_t arg2_len, void* ans, size_t ans_len, int32_t* result, size_t* got,
                   imsg_deadline until);

// Opens the shared connection: 1, or 0 after a perror-style report with the device path
// (reported once while the device stays away: the next success opens the way again).
int i_msg_init_bh();
// Closes the shared connection.
void i_msg_done_bh();
// Wakes a request waiting in the shared connection; it returns as broken (no loss: the
// library is closing).
void imsg_dev_shutdown();

// The driver is lost for the library's user: a connection closed or failed, a request on
// the shared connection went unanswered (or its frame untaken) for IMSG_DEV_WAIT_MS, or a
// receive ended while its registration stood. The first loss after i_msg_init_bh is reported in one
// line on standard output, "<device>: driver lost (<cause>)"; none after imsg_dev_shutdown.
void imsg_dev_lost(const char* cause);
bool imsg_dev_is_lost();

// Each request waits at most IMSG_DEV_WAIT_MS for its answer; a driver silent for longer
// is lost (the request fails as a refused one does).
i_status_t i_register_msg_handler_bh(const i_msg_handler_t* rec);
void i_deregister_msg_handler_bh(uint32_t owner_handle);
// Hands the message to the device and releases the block. It waits for the socket as long
// as the driver takes nothing (without holding up the other requests).
void i_send_msg_bh(user_msg_t* msg);

// A send that does not wait: the sending thread hands its message over itself when nothing
// else is using the device.
enum imsg_nowait_t {
  IMSG_SENT,       // the device has the frame (or the message was dropped with its line)
  IMSG_BUSY,       // the device is in use or takes nothing now: the message is still the caller's
  IMSG_PART_SENT,  // the socket took part of the frame: the rest waits for imsg_dev_flush
};
// Like i_send_msg_bh, but only where the device lock is free and the socket takes the frame
// without blocking; on IMSG_SENT and IMSG_PART_SENT the block is released.
imsg_nowait_t i_send_msg_bh_nowait(user_msg_t* msg);
// Writes the rest of a frame that i_send_msg_bh_nowait left, waiting as long as it takes
// (as i_send_msg_bh does).
void imsg_dev_flush();
// Posts urb with the receive buffer buf (urb->buffer_length bytes) on the receive thread's
// own connection fd; returns when the driver has an outcome in urb->status. A broken
// connection reads as Imsg_Buf_Not_Used, and the result is false, as does an answer whose
// rest does not follow its first bytes within IMSG_DEV_WAIT_MS; an outcome that is none of
// the four reads as Imsg_Buf_Not_Used too (no message).
bool imsg_post_rx_buf(int fd, user_rcv_buf_t* urb, uint8_t* buf);
// Waits until fd has something to read, or has hung up, before the deadline: false when the
// deadline passed or the wait failed.
bool imsg_wait_readable(int fd, imsg_deadline until);
// The two halves of a post: the request goes out (false when the connection is broken), and
// later its outcome is read into urb and buf, as imsg_post_rx_buf does.
bool imsg_post_give(int fd, const user_rcv_buf_t* urb);
bool imsg_post_take(int fd, user_rcv_buf_t* urb, uint8_t* buf);
