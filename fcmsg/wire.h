// The wire format of the driver's control device: little-endian 32-bit words, the frame
// that carries each device control request and its answer
//   request: u32 code   | u32 length | length bytes of argument
//   answer:  i32 result | u32 length | length bytes of argument
// the control numbers, and the records the arguments hold (message header, handler record,
// receive descriptor) with the result vocabulary. The message library, the driver side
// (ifcsim, kavfcd) and the tests all read and write the device through here, so the byte
// order, the layouts and the size limit are defined once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint32_t wire_get_u32(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wire_put_u32(void* at, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(at);
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// Bytes of the frame head (code or result, then length).
inline constexpr size_t WIRE_HEAD_SIZE = 8;
// The largest argument either side accepts; a longer frame is taken as a broken peer.
inline constexpr uint32_t WIRE_MAX_ARG = 1u << 20;

struct wire_head {
  uint32_t word;    // the request's code, or the answer's result (0, or -1 as u32)
  uint32_t length;  // bytes of argument that follow
};

inline wire_head wire_get_head(const void* at) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  return {wire_get_u32(p), wire_get_u32(p + 4)};
}
inline void wire_put_head(void* at, wire_head h) {
  uint8_t* p = static_cast<uint8_t*>(at);
  wire_put_u32(p, h.word);
  wire_put_u32(p + 4, h.length);
}

// A whole frame as one string: head, then the argument.
inline std::string wire_frame(uint32_t word, const void* arg, size_t len) {
  std::string f(WIRE_HEAD_SIZE, '\0');
  wire_put_head(f.data(), {word, uint32_t(len)});
  if (len) f.append(static_cast<const char*>(arg), len);
  return f;
}

// Control numbers of the device requests.
inline constexpr uint32_t IMSG_IOC_REGISTER = 0xC0546901;
inline constexpr uint32_t IMSG_IOC_DEREGISTER = 0xC0046902;
inline constexpr uint32_t IMSG_IOC_SEND = 0xC060690A;
inline constexpr uint32_t IMSG_IOC_SEND_BY_NAME = 0xC060690B;
inline constexpr uint32_t IMSG_IOC_POST = 0xC0146914;
inline constexpr uint32_t IMSG_IOC_DEREGISTER_FIRST = 0xC0046915;

// Result vocabulary, also used by the driver's status words.
enum i_status_t : uint32_t {
  iSuccess = 1,
  iFail = 2,
  iBusy = 3,
  iPending = 4,
  iFatal = 5,
};

enum msg_handler_state_t : uint32_t {
  Handler_Ready = 0,
  Handler_Blocked = 1,
  Handler_Discard = 2,
};

enum urb_status_t : uint32_t {
  Imsg_Buf_Empty = 0,
  Imsg_Buf_Rcvd = 1,
  Imsg_Buf_Too_Small = 2,
  Imsg_Buf_Not_Used = 3,
};

inline constexpr uint32_t IMSG_SIGNATURE = 0x47534D55;  // "UMSG" in memory order
inline constexpr size_t IMSG_NAME_LEN = 64;             // names keep at most 63 characters
inline constexpr size_t IMSG_HDR_SIZE = 96;

// The records: 32-bit fields, little-endian. Address fields hold offsets (96 for a data
// area right behind its header, 0 for none), never pointers.

// The message header; the data area follows at offset 96 of the same block.
struct user_msg_s {
  uint32_t signature;
  uint32_t next;  // on the wire always 0; the transmit queue links outside the header
  uint32_t src_handle;
  char dst_handler_name[IMSG_NAME_LEN];
  uint32_t dst_handle;
  uint32_t msg_num;
  uint32_t data;  // 96 when a data area follows, 0 for a bare header
  uint32_t data_length;
  uint32_t resp_length;
};
typedef user_msg_s user_msg_t;
static_assert(sizeof(user_msg_s) == 96);
static_assert(offsetof(user_msg_s, signature) == 0 && offsetof(user_msg_s, next) == 4);
static_assert(offsetof(user_msg_s, src_handle) == 8);
static_assert(offsetof(user_msg_s, dst_handler_name) == 12);
static_assert(offsetof(user_msg_s, dst_handle) == 76 && offsetof(user_msg_s, msg_num) == 80);
static_assert(offsetof(user_msg_s, data) == 84 && offsetof(user_msg_s, data_length) == 88);
static_assert(offsetof(user_msg_s, resp_length) == 92);

// One registered handler as the driver sees it.
struct i_msg_handler_s {
  uint32_t owner_handle;
  char owner_name[IMSG_NAME_LEN];
  uint32_t msg_handler;    // on the wire 0; the callback is kept beside the record
  uint32_t handler_state;  // msg_handler_state_t, always Handler_Ready
  uint32_t handler_lock;   // always 0
  uint32_t next;           // on the wire 0; the registry links outside the record
};
typedef i_msg_handler_s i_msg_handler_t;
static_assert(sizeof(i_msg_handler_s) == 84);
static_assert(offsetof(i_msg_handler_s, owner_handle) == 0);
static_assert(offsetof(i_msg_handler_s, owner_name) == 4);
static_assert(offsetof(i_msg_handler_s, msg_handler) == 68);
static_assert(offsetof(i_msg_handler_s, handler_state) == 72);
static_assert(offsetof(i_msg_handler_s, handler_lock) == 76);
static_assert(offsetof(i_msg_handler_s, next) == 80);

// The receive descriptor a receive thread posts.
struct user_rcv_buf_s {
  uint32_t owner_handle;
  uint32_t data;           // on the wire 0; the buffer is the thread's own
  uint32_t buffer_length;  // header included
  uint32_t valid_length;   // on Imsg_Buf_Too_Small: the data length the message needs
  uint32_t status;         // urb_status_t
};
typedef user_rcv_buf_s user_rcv_buf_t;
static_assert(sizeof(user_rcv_buf_s) == 20);
static_assert(offsetof(user_rcv_buf_s, owner_handle) == 0 && offsetof(user_rcv_buf_s, data) == 4);
static_assert(offsetof(user_rcv_buf_s, buffer_length) == 8);
static_assert(offsetof(user_rcv_buf_s, valid_length) == 12);
static_assert(offsetof(user_rcv_buf_s, status) == 16);

// The largest receive buffer a post can fill: its answer (descriptor, header, data) is one
// frame argument.
inline constexpr uint32_t IMSG_DEV_RX_BUF_MAX = WIRE_MAX_ARG - sizeof(user_rcv_buf_t);
