// Message library: the process's path to the Fibre Channel driver. A process registers a
// handler under an owner handle and a name, sends messages to driver components by name
// (or to another owner by handle), and receives the messages addressed to it on a receive
// thread that calls the handler. A send never waits for the device: the sending thread
// writes the message itself when the device takes it at once, else a transmit thread does.
//
// The records (message header, handler record, receive descriptor) and the result vocabulary
// are the driver's wire format, in fcmsg/wire.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fcmsg/wire.h"

// The size of a receive buffer; it grows for one message at a time, to what the message needs.
inline constexpr size_t IMSG_RX_BUF_SIZE = 4096;

// Callback of a registered handler: (owner handle, message header). The message belongs
// to the callback, which releases it with i_msg_free.
typedef void (*i_msg_callback_t)(uint32_t owner_handle, user_msg_t* msg);

// A zero-filled heap block, or null.
void* zalloc(size_t size);

// 1 when the library is ready (device open, transmit thread running), 0 on failure (also
// when the driver accepts no connection within the driver wait, IMSG_DEV_WAIT_MS of
// imsg_lib_dev.h).
int i_msg_init();
// Stops the transmit thread (queued messages are dropped) and closes the device. It may run
// on another thread than the sender's (the halt): a send after it is dropped with a message.
// Handlers still registered end with it (their receive threads end, nothing more is
// delivered); i_msg_init may follow at once.
void i_msg_done();

// 1 once the driver is lost since i_msg_init, else 0 (also before the first i_msg_init):
// the device connection closed or failed (the driver went away or broke the protocol), the
// driver left a registration or deregistration unanswered for IMSG_DEV_WAIT_MS (it is
// stopped or hung), or a registered handler's receive ended without its deregistration (the
// driver ended it, or a message fits no receive buffer), so that nothing more arrives for it.
// The first loss is reported in one line on standard output, "<device>: driver lost
// (<cause>)". From then on requests go unanswered (over a lost connection sends are dropped,
// each with its line, and registrations fail). To recover, the user closes and opens anew exactly as a first open does:
// i_msg_done (no deregistration is needed: the driver forgets what was registered over a lost
// connection, and i_msg_done ends the handlers left), then i_msg_init and i_register_msg_handler,
// which starts a new receive thread; i_msg_init fails while the driver is still away, and is tried
// again later. A cheap read: callers may ask before every request.
int i_msg_dev_lost();

// Data area of a new zero-filled message with room for max(msg_size, response_size)
// bytes, or null. flags is not used.
void* i_msg_alloc(uint32_t msg_size, uint32_t response_size, uint32_t flags);
// Releases a message given its header (data area - 96).
void i_msg_free(user_msg_t* msg);
// Header of a data area, and data area of a header (null when the header is bare).
user_msg_t* i_msg_header(void* data);
uint8_t* i_msg_data(user_msg_t* msg);

// Registers a handler and starts its receive thread: iSuccess or iFail. It waits for the
// driver at most IMSG_DEV_WAIT_MS for the answer and as long again for the receive
// thread's connection; a driver silent for longer is lost and the registration fails.
i_status_t i_register_msg_handler(uint32_t owner_handle, const char* owner_name, void* handler_lock,
                                  i_msg_callback_t msg_handler);
// Unregisters; an unknown handle makes no device request. A driver that does not answer
// within IMSG_DEV_WAIT_MS is lost, and the handler's receive thread ends at once.
void i_deregister_msg_handler(uint32_t owner_handle);

// Send a message (data area or null for a bare header); the library owns it afterwards.
// Messages reach the device in the order in which they were sent; a send does not wait
// for the device (nor for the transmit thread).
void i_send_msg_by_name(const char* dst_name, uint32_t src_handle, uint32_t msg_num, void* data);
void i_send_msg(uint32_t dst_handle, uint32_t src_handle, uint32_t msg_num, void* data);

// Waits until done(arg) is nonzero or the deadline passes, for the answers to the calling
// thread's last send: meanwhile the thread reads its owner's receive connection itself and
// runs the handler on this thread for every message that comes (the receive thread reads
// only while no requester waits), so a confirmation reaches its requester without a
// hand-over between threads. Messages are delivered one at a time in the order they come,
// whoever reads them. done is called under the library's lock: it only reads (no lock, no
// wait). Returns done(arg); at once when the owner has no receive (not registered, ended,
// closing), and early when the receive ends while it reads (the receive thread then ends
// and reports a loss as i_msg_dev_lost says).
int i_msg_wait(std::chrono::steady_clock::time_point until, int (*done)(void* arg), void* arg);

// The registry record of handle, or null.
i_msg_handler_t* i_lookup_handler(uint32_t handle);

// The receive thread ends after its next completed post, without delivering it.
void stop_rx_thread();

// Number of receive threads that have not ended yet (diagnostics and tests).
int imsg_rx_threads();
// Number of requesters reading their receive connection themselves in i_msg_wait now.
int imsg_rx_leaders();
