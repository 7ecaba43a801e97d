// The driver message catalogue: every message the agent exchanges with the Fibre Channel
// driver, with its number, names, destination, data size and the layout of its data area.
// The agent fills requests and reads confirmations through these rows; ifcsim answers
// them through the same rows. Offsets count from the data area (96 bytes behind the
// user_msg_s header). Integers are little-endian u32; a WWN is 8 raw bytes.
//
// Header-only and constexpr, so the table is checked when it is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Message numbers. The FCPH confirmation is the request + 1; ZUL and HPD answers are the
// request with bit 31 set.
inline constexpr uint32_t FCPH_GET_PORT_SPEED_REQ = 0x15000016;
inline constexpr uint32_t FCPH_GET_PORT_STATE_REQ = 0x15000018;
inline constexpr uint32_t FCPH_SET_PORT_STATE_REQ = 0x1500001A;
inline constexpr uint32_t FCPH_GET_PORT_VENDOR_REQ = 0x1500001C;
inline constexpr uint32_t FCPH_GET_PORT_REVISION_REQ = 0x1500001E;
inline constexpr uint32_t FCPH_GET_PORT_SERIAL_NUMBER_REQ = 0x15000020;
inline constexpr uint32_t FCPH_GET_PORT_DESCRIPTION_REQ = 0x15000022;
inline constexpr uint32_t FCPH_GET_PORT_VERSION_REQ = 0x15000024;
inline constexpr uint32_t FCPH_GET_PORT_TOPOLOGY_REQ = 0x15000026;
inline constexpr uint32_t FCPH_GET_FACTORY_PORT_WWN_REQ = 0x15000028;
inline constexpr uint32_t FCPH_GET_SUPPORTED_CLASSES_REQ = 0x1500002C;
inline constexpr uint32_t FCPH_GET_TX_SEQS_REQ = 0x1500002E;
inline constexpr uint32_t FCPH_GET_RX_SEQS_REQ = 0x15000030;
inline constexpr uint32_t FCPH_GET_TX_BYTES_REQ = 0x15000032;
inline constexpr uint32_t FCPH_GET_RX_BYTES_REQ = 0x15000034;
inline constexpr uint32_t FCPH_GET_TX_ERRORS_REQ = 0x15000036;
inline constexpr uint32_t FCPH_GET_RX_ERRORS_REQ = 0x15000038;
inline constexpr uint32_t FCPH_GET_PHYS_TYPE_REQ = 0x1500003E;
inline constexpr uint32_t FCPH_GET_CONNECTOR_TYPE_REQ = 0x15000040;
inline constexpr uint32_t FCPH_GET_LINK_STATE_REQ = 0x15000042;
inline constexpr uint32_t FCPH_GET_LINK_TRANSITIONS_REQ = 0x15000044;
inline constexpr uint32_t FCPH_GET_LOCAL_NODES_COUNT_REQ = 0x15000046;
inline constexpr uint32_t FCPH_GET_NODE_WWN_REQ = 0x15000048;
inline constexpr uint32_t FCPH_SET_NODE_WWN_REQ = 0x15000050;
inline constexpr uint32_t FCPH_GET_NODE_PORT_CT_REQ = 0x15000052;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_CT_REQ = 0x15000054;
inline constexpr uint32_t FCPH_GET_SEND_OPS_REQ = 0x15000056;
inline constexpr uint32_t FCPH_GET_RCV_OPS_REQ = 0x15000058;
inline constexpr uint32_t FCPH_GET_SEND_BYTES_REQ = 0x15000060;
inline constexpr uint32_t FCPH_GET_RCV_BYTES_REQ = 0x15000062;
inline constexpr uint32_t FCPH_GET_SEND_ERRORS_REQ = 0x15000064;
inline constexpr uint32_t FCPH_GET_RCV_ERRORS_REQ = 0x15000066;
inline constexpr uint32_t FCPH_GET_SEND_DISCARD_REQ = 0x15000068;
inline constexpr uint32_t FCPH_GET_PORTWWN_REQ = 0x15000070;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_WWN_REQ = 0x15000072;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_PC_REQ = 0x15000074;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_TYPE_REQ = 0x15000076;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_CLASS_REQ = 0x15000078;
inline constexpr uint32_t FCPH_SET_FC_PORT_WWN_REQ = 0x15000082;
inline constexpr uint32_t FCPH_GET_PORT_USR_TOPOLOGY_REQ = 0x15000084;
inline constexpr uint32_t FCPH_SET_PORT_USR_TOPOLOGY_REQ = 0x15000086;
inline constexpr uint32_t FCPH_GET_RCV_DISCARD_REQ = 0x15000090;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_PORTWWN_REQ = 0x15000092;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_FCADDR_REQ = 0x15000094;
inline constexpr uint32_t FCPH_GET_FC_ADDRESS_REQ = 0x15000096;

inline constexpr uint32_t FCPH_GET_PORT_SPEED_CNF = 0x15000017;
inline constexpr uint32_t FCPH_GET_PORT_STATE_CNF = 0x15000019;
inline constexpr uint32_t FCPH_SET_PORT_STATE_CNF = 0x1500001B;
inline constexpr uint32_t FCPH_GET_PORT_VENDOR_CNF = 0x1500001D;
inline constexpr uint32_t FCPH_GET_PORT_REVISION_CNF = 0x1500001F;
inline constexpr uint32_t FCPH_GET_PORT_SERIAL_NUMBER_CNF = 0x15000021;
inline constexpr uint32_t FCPH_GET_PORT_DESCRIPTION_CNF = 0x15000023;
inline constexpr uint32_t FCPH_GET_PORT_VERSION_CNF = 0x15000025;
inline constexpr uint32_t FCPH_GET_PORT_TOPOLOGY_CNF = 0x15000027;
inline constexpr uint32_t FCPH_GET_FACTORY_PORT_WWN_CNF = 0x15000029;
inline constexpr uint32_t FCPH_GET_SUPPORTED_CLASSES_CNF = 0x1500002D;
inline constexpr uint32_t FCPH_GET_TX_SEQS_CNF = 0x1500002F;
inline constexpr uint32_t FCPH_GET_RX_SEQS_CNF = 0x15000031;
inline constexpr uint32_t FCPH_GET_TX_BYTES_CNF = 0x15000033;
inline constexpr uint32_t FCPH_GET_RX_BYTES_CNF = 0x15000035;
inline constexpr uint32_t FCPH_GET_TX_ERRORS_CNF = 0x15000037;
inline constexpr uint32_t FCPH_GET_RX_ERRORS_CNF = 0x15000039;
inline constexpr uint32_t FCPH_GET_PHYS_TYPE_CNF = 0x1500003F;
inline constexpr uint32_t FCPH_GET_CONNECTOR_TYPE_CNF = 0x15000041;
inline constexpr uint32_t FCPH_GET_LINK_STATE_CNF = 0x15000043;
inline constexpr uint32_t FCPH_GET_LINK_TRANSITIONS_CNF = 0x15000045;
inline constexpr uint32_t FCPH_GET_LOCAL_NODES_COUNT_CNF = 0x15000047;
inline constexpr uint32_t FCPH_GET_NODE_WWN_CNF = 0x15000049;
inline constexpr uint32_t FCPH_SET_NODE_WWN_CNF = 0x15000051;
inline constexpr uint32_t FCPH_GET_NODE_PORT_CT_CNF = 0x15000053;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_CT_CNF = 0x15000055;
inline constexpr uint32_t FCPH_GET_SEND_OPS_CNF = 0x15000057;
inline constexpr uint32_t FCPH_GET_RCV_OPS_CNF = 0x15000059;
inline constexpr uint32_t FCPH_GET_SEND_BYTES_CNF = 0x15000061;
inline constexpr uint32_t FCPH_GET_RCV_BYTES_CNF = 0x15000063;
inline constexpr uint32_t FCPH_GET_SEND_ERRORS_CNF = 0x15000065;
inline constexpr uint32_t FCPH_GET_RCV_ERRORS_CNF = 0x15000067;
inline constexpr uint32_t FCPH_GET_SEND_DISCARD_CNF = 0x15000069;
inline constexpr uint32_t FCPH_GET_PORTWWN_CNF = 0x15000071;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_WWN_CNF = 0x15000073;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_PC_CNF = 0x15000075;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_TYPE_CNF = 0x15000077;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_CLASS_CNF = 0x15000079;
inline constexpr uint32_t FCPH_SET_FC_PORT_WWN_CNF = 0x15000083;
inline constexpr uint32_t FCPH_GET_PORT_USR_TOPOLOGY_CNF = 0x15000085;
inline constexpr uint32_t FCPH_SET_PORT_USR_TOPOLOGY_CNF = 0x15000087;
inline constexpr uint32_t FCPH_GET_RCV_DISCARD_CNF = 0x15000091;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_PORTWWN_CNF = 0x15000093;
inline constexpr uint32_t FCPH_GET_REMOTE_NODE_FCADDR_CNF = 0x15000095;
inline constexpr uint32_t FCPH_GET_FC_ADDRESS_CNF = 0x15000097;

// Extension of the port layer (not in the driver's original documentation): the port's
// error counters, and 64-bit twins of its counters where a driver keeps them that wide.
// Request: the port WWN at 80. Answer: the count at 96 (u32 in the first seven rows, u64 in
// the ..64 rows); the family's status word (FM_FCPH_STATUS) says when the driver does not
// keep the counter for the port.
inline constexpr uint32_t FM_FCPH_EXT_FIRST = 0x150000A0;  // the lowest request number
inline constexpr uint32_t FCPH_GET_TX_DISCARDS_REQ = 0x150000A0;
inline constexpr uint32_t FCPH_GET_RX_DISCARDS_REQ = 0x150000A2;
inline constexpr uint32_t FCPH_GET_INVALID_CRC_REQ = 0x150000A4;
inline constexpr uint32_t FCPH_GET_BAD_CHARS_REQ = 0x150000A6;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SIGNAL_REQ = 0x150000A8;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SYNC_REQ = 0x150000AA;
inline constexpr uint32_t FCPH_GET_LINK_FAILURES_REQ = 0x150000AC;
inline constexpr uint32_t FCPH_GET_TX_SEQS64_REQ = 0x150000C0;
inline constexpr uint32_t FCPH_GET_RX_SEQS64_REQ = 0x150000C2;
inline constexpr uint32_t FCPH_GET_TX_BYTES64_REQ = 0x150000C4;
inline constexpr uint32_t FCPH_GET_RX_BYTES64_REQ = 0x150000C6;
inline constexpr uint32_t FCPH_GET_TX_ERRORS64_REQ = 0x150000C8;
inline constexpr uint32_t FCPH_GET_RX_ERRORS64_REQ = 0x150000CA;
inline constexpr uint32_t FCPH_GET_TX_DISCARDS64_REQ = 0x150000CC;
inline constexpr uint32_t FCPH_GET_RX_DISCARDS64_REQ = 0x150000CE;
inline constexpr uint32_t FCPH_GET_INVALID_CRC64_REQ = 0x150000D0;
inline constexpr uint32_t FCPH_GET_BAD_CHARS64_REQ = 0x150000D2;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SIGNAL64_REQ = 0x150000D4;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SYNC64_REQ = 0x150000D6;
inline constexpr uint32_t FCPH_GET_LINK_FAILURES64_REQ = 0x150000D8;
inline constexpr uint32_t FCPH_GET_TX_FRAMES64_REQ = 0x150000DA;
inline constexpr uint32_t FCPH_GET_RX_FRAMES64_REQ = 0x150000DC;
inline constexpr uint32_t FCPH_GET_TX_WORDS64_REQ = 0x150000DE;
inline constexpr uint32_t FCPH_GET_RX_WORDS64_REQ = 0x150000E0;
inline constexpr uint32_t FCPH_GET_ERROR_FRAMES64_REQ = 0x150000E2;
inline constexpr uint32_t FCPH_GET_FCP_INPUT_MB64_REQ = 0x150000E4;
inline constexpr uint32_t FCPH_GET_FCP_OUTPUT_MB64_REQ = 0x150000E6;

inline constexpr uint32_t FCPH_GET_TX_DISCARDS_CNF = 0x150000A1;
inline constexpr uint32_t FCPH_GET_RX_DISCARDS_CNF = 0x150000A3;
inline constexpr uint32_t FCPH_GET_INVALID_CRC_CNF = 0x150000A5;
inline constexpr uint32_t FCPH_GET_BAD_CHARS_CNF = 0x150000A7;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SIGNAL_CNF = 0x150000A9;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SYNC_CNF = 0x150000AB;
inline constexpr uint32_t FCPH_GET_LINK_FAILURES_CNF = 0x150000AD;
inline constexpr uint32_t FCPH_GET_TX_SEQS64_CNF = 0x150000C1;
inline constexpr uint32_t FCPH_GET_RX_SEQS64_CNF = 0x150000C3;
inline constexpr uint32_t FCPH_GET_TX_BYTES64_CNF = 0x150000C5;
inline constexpr uint32_t FCPH_GET_RX_BYTES64_CNF = 0x150000C7;
inline constexpr uint32_t FCPH_GET_TX_ERRORS64_CNF = 0x150000C9;
inline constexpr uint32_t FCPH_GET_RX_ERRORS64_CNF = 0x150000CB;
inline constexpr uint32_t FCPH_GET_TX_DISCARDS64_CNF = 0x150000CD;
inline constexpr uint32_t FCPH_GET_RX_DISCARDS64_CNF = 0x150000CF;
inline constexpr uint32_t FCPH_GET_INVALID_CRC64_CNF = 0x150000D1;
inline constexpr uint32_t FCPH_GET_BAD_CHARS64_CNF = 0x150000D3;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SIGNAL64_CNF = 0x150000D5;
inline constexpr uint32_t FCPH_GET_LOSS_OF_SYNC64_CNF = 0x150000D7;
inline constexpr uint32_t FCPH_GET_LINK_FAILURES64_CNF = 0x150000D9;
inline constexpr uint32_t FCPH_GET_TX_FRAMES64_CNF = 0x150000DB;
inline constexpr uint32_t FCPH_GET_RX_FRAMES64_CNF = 0x150000DD;
inline constexpr uint32_t FCPH_GET_TX_WORDS64_CNF = 0x150000DF;
inline constexpr uint32_t FCPH_GET_RX_WORDS64_CNF = 0x150000E1;
inline constexpr uint32_t FCPH_GET_ERROR_FRAMES64_CNF = 0x150000E3;
inline constexpr uint32_t FCPH_GET_FCP_INPUT_MB64_CNF = 0x150000E5;
inline constexpr uint32_t FCPH_GET_FCP_OUTPUT_MB64_CNF = 0x150000E7;

inline constexpr uint32_t ZUL_GET_ADAPTER_COUNT = 0x1E00000A;
inline constexpr uint32_t ZUL_GET_ADAPTER_NAME = 0x1E00000B;
inline constexpr uint32_t ZUL_GET_FCP_MANUAL_ID = 0x1E00000C;
inline constexpr uint32_t ZUL_SET_FCP_MANUAL_ID = 0x1E00000D;
inline constexpr uint32_t ZUL_GET_REMNODE_TGT_ID = 0x1E00000E;
inline constexpr uint32_t ZUL_SET_REMNODE_TGT_ID = 0x1E00000F;
inline constexpr uint32_t ZUL_GET_REMNODE_BLOCKED = 0x1E000010;
inline constexpr uint32_t ZUL_SET_REMNODE_BLOCKED = 0x1E000011;
inline constexpr uint32_t ZUL_GET_ADAPTER_COUNT_RESP = 0x9E00000A;
inline constexpr uint32_t ZUL_GET_ADAPTER_NAME_RESP = 0x9E00000B;
inline constexpr uint32_t ZUL_GET_FCP_MANUAL_ID_RESP = 0x9E00000C;
inline constexpr uint32_t ZUL_SET_FCP_MANUAL_ID_RESP = 0x9E00000D;
inline constexpr uint32_t ZUL_GET_REMNODE_TGT_ID_RESP = 0x9E00000E;
inline constexpr uint32_t ZUL_SET_REMNODE_TGT_ID_RESP = 0x9E00000F;
inline constexpr uint32_t ZUL_GET_REMNODE_BLOCKED_RESP = 0x9E000010;
inline constexpr uint32_t ZUL_SET_REMNODE_BLOCKED_RESP = 0x9E000011;

inline constexpr uint32_t ZUL_FCP = 0x0B00001E;
inline constexpr uint32_t ZUL_FCP_RESP = 0x8B00001E;

inline constexpr uint32_t HPD_HMK_ADAPTER_INFO = 0x14000014;
inline constexpr uint32_t HPD_HMK_DUPLEX_STATUS = 0x14000015;
inline constexpr uint32_t HPD_HMK_ADAPTER_PORTWWN = 0x14000016;
inline constexpr uint32_t HPD_HMK_ADAPTER_INFO_CONF = 0x94000014;
inline constexpr uint32_t HPD_HMK_DUPLEX_STATUS_CONF = 0x94000015;
inline constexpr uint32_t HPD_HMK_ADAPTER_PORTWWN_CONF = 0x94000016;

inline constexpr uint32_t FC_LOG_MSG = 0x0300000B;

// The bit that turns a ZUL/HPD request number into its answer, and a ZUL_FCP object id
// into its set form.
inline constexpr uint32_t FM_ANSWER_BIT = 0x80000000u;
inline constexpr uint32_t FM_SET_BIT = 0x80000000u;

// Family of a message: its numbering, destination and naming rules.
enum fm_family : uint8_t {
  FM_FCPH,   // port and node layer: "fcph", message number repeated at offset 12
  FM_ZUL,    // agent requests: "/pvd/fcp0.sif", request id at offset 0
  FM_FCP,    // FCP object message: "fcp", record zul_msg
  FM_HPD,    // adapter requests: to the adapter's own name
  FM_EVENT,  // unsolicited driver event
};

// Where a request goes.
enum fm_dest_kind : uint8_t {
  FM_DEST_FIXED,    // the fixed name in fm_msg_def::dest
  FM_DEST_SIF_N,    // dest with its digit (position FM_SIF_DIGIT_POS) replaced: '0' + adapter
  FM_DEST_ADAPTER,  // the adapter's name, taken from the object's index text
  FM_DEST_NONE,     // sent by the driver, never requested
};

inline constexpr const char* FM_DEST_FCPH = "fcph";
inline constexpr const char* FM_DEST_FCP = "fcp";
inline constexpr const char* FM_DEST_SIF = "/pvd/fcp0.sif";
inline constexpr size_t FM_SIF_DIGIT_POS = 8;

// How the bytes of one field are read or written.
enum fm_kind : uint8_t {
  FM_U32,   // 32-bit little-endian integer
  FM_U64,   // 64-bit little-endian integer (the 64-bit counters of the extension)
  FM_WWN,   // 8 raw bytes
  FM_TEXT,  // NUL-terminated text within size bytes
  FM_BYTE,  // one byte
};

// What a field means; the agent and ifcsim pick fields of a row by role.
enum fm_role : uint8_t {
  FR_NONE,           // end of a field list
  FR_CODE,           // the message number repeated in the data (FCPH)
  FR_REQ_ID,         // the request id (ZUL, HPD)
  FR_PORT_WWN,       // key: a port WWN
  FR_NODE_WWN,       // key: a local node WWN
  FR_REMOTE_WWN,     // key: a remote node WWN
  FR_NODE_INDEX,     // key: number of a local node
  FR_PORT_INDEX,     // key: number of a port
  FR_REMOTE_INDEX,   // key: number of a remote node
  FR_ADAPTER_INDEX,  // key: number of an adapter
  FR_ITEM,           // key: the adapter item wanted (1 port count, 2 bus name, 3 model)
  FR_NEW_VALUE,      // set: the new u32 value (state, code, setting, target info)
  FR_NEW_WWN,        // set: the new WWN
  FR_VALUE,          // answer: the value the agent delivers
  FR_STATUS,         // answer: i_status_t word
  FR_ITEM_ECHO,      // answer: the echoed item (HPD_HMK_ADAPTER_INFO)
  FR_PORT_COUNT,     // answer: port count (HPD_HMK_ADAPTER_INFO item 1)
  FR_BUS_NAME,       // answer: bus name (item 2)
  FR_MODEL,          // answer: model (item 3)
  FR_MSGCLASS,       // event: message class
  FR_MODULE_ID,      // event: module id
  FR_MSGBUF,         // event: text
};

struct fm_field {
  fm_role role;
  uint16_t offset;
  uint16_t size;
  fm_kind kind;
};

inline constexpr fm_field fm_u32(fm_role r, uint16_t off) {
  return {r, off, 4, FM_U32};
}
inline constexpr fm_field fm_u64(fm_role r, uint16_t off) {
  return {r, off, 8, FM_U64};
}
inline constexpr fm_field fm_wwn(fm_role r, uint16_t off) {
  return {r, off, 8, FM_WWN};
}
inline constexpr fm_field fm_text(fm_role r, uint16_t off, uint16_t size) {
  return {r, off, size, FM_TEXT};
}
inline constexpr fm_field fm_byte(fm_role r, uint16_t off) {
  return {r, off, 1, FM_BYTE};
}
inline constexpr fm_field FM_END = {FR_NONE, 0, 0, FM_U32};

inline constexpr int FM_MAX_FIELDS = 4;

// One row: a request and its answer. For FM_EVENT rows request is 0.
struct fm_msg_def {
  uint32_t request;
  uint32_t answer;
  const char* req_name;
  const char* ans_name;
  fm_family family;
  fm_dest_kind dest_kind;
  const char* dest;
  uint32_t size;                // msg_size = response_size
  fm_field req[FM_MAX_FIELDS];  // request fields besides the family's code / request id
  fm_field ans[FM_MAX_FIELDS];  // answer fields; empty: a set confirmation
};

// Family-wide request fields.
inline constexpr fm_field FM_FCPH_CODE = fm_u32(FR_CODE, 12);
// Extension: an FCPH confirmation may carry an i_status_t at offset 16 (a byte the request
// leaves zero). 0 or iSuccess: the value is there; any other: the driver has no value for
// the request (kavfcd, where Linux does not provide it), and the agent answers the error
// "Not supported by the driver" instead of a value. ifcsim leaves it 0 but for the
// extension's counters of a port without them (its extended_counters setting).
inline constexpr fm_field FM_FCPH_STATUS = fm_u32(FR_STATUS, 16);
inline constexpr fm_field FM_ZUL_REQ_ID = fm_u32(FR_REQ_ID, 0);

// Texts at offset 84 of an FCPH answer run to the end of the 256-byte area.
inline constexpr uint16_t FM_FCPH_TEXT = 256 - 84;

// clang-format off
#define FM_FCPH_ROW(stem, req0, req1, ans0)                                         \
  { stem##_REQ, stem##_CNF, #stem "_REQ", #stem "_CNF", FM_FCPH, FM_DEST_FIXED, FM_DEST_FCPH, \
    256, {req0, req1, FM_END, FM_END}, {ans0, FM_END, FM_END, FM_END} }
// The extension's port counters: the count behind the port WWN, so that the whole key
// comes back in the answer.
#define FM_FCPH_EXT_ROW(stem, value)                                                \
  { stem##_REQ, stem##_CNF, #stem "_REQ", #stem "_CNF", FM_FCPH, FM_DEST_FIXED, FM_DEST_FCPH, \
    256, {fm_wwn(FR_PORT_WWN, 80), FM_END, FM_END, FM_END}, {value, FM_END, FM_END, FM_END} }
// clang-format on

// The catalogue, in the order of the driver's documentation.
// clang-format off
inline constexpr fm_msg_def fm_catalogue[] = {
  FM_FCPH_ROW(FCPH_GET_PORT_SPEED, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_GET_PORT_STATE, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_SET_PORT_STATE, fm_wwn(FR_PORT_WWN, 80), fm_u32(FR_NEW_VALUE, 88), FM_END),
  FM_FCPH_ROW(FCPH_GET_PORT_VENDOR, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_text(FR_VALUE, 84, FM_FCPH_TEXT)),
  FM_FCPH_ROW(FCPH_GET_PORT_REVISION, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_text(FR_VALUE, 84, FM_FCPH_TEXT)),
  FM_FCPH_ROW(FCPH_GET_PORT_SERIAL_NUMBER, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_text(FR_VALUE, 84, FM_FCPH_TEXT)),
  FM_FCPH_ROW(FCPH_GET_PORT_DESCRIPTION, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_text(FR_VALUE, 84, FM_FCPH_TEXT)),
  FM_FCPH_ROW(FCPH_GET_PORT_VERSION, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_text(FR_VALUE, 84, FM_FCPH_TEXT)),
  FM_FCPH_ROW(FCPH_GET_PORT_TOPOLOGY, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_GET_FACTORY_PORT_WWN, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_wwn(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_GET_SUPPORTED_CLASSES, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 96)),
  FM_FCPH_ROW(FCPH_GET_TX_SEQS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RX_SEQS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_TX_BYTES, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RX_BYTES, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_TX_ERRORS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RX_ERRORS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_PHYS_TYPE, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_CONNECTOR_TYPE, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_LINK_STATE, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_LINK_TRANSITIONS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_LOCAL_NODES_COUNT, FM_END, FM_END, fm_u32(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_GET_NODE_WWN, fm_u32(FR_NODE_INDEX, 80), FM_END, fm_wwn(FR_VALUE, 88)),
  FM_FCPH_ROW(FCPH_SET_NODE_WWN, fm_wwn(FR_NODE_WWN, 84), fm_wwn(FR_NEW_WWN, 92), FM_END),
  FM_FCPH_ROW(FCPH_GET_NODE_PORT_CT, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_CT, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_SEND_OPS, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RCV_OPS, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_SEND_BYTES, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RCV_BYTES, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_SEND_ERRORS, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_RCV_ERRORS, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_SEND_DISCARD, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_PORTWWN, fm_u32(FR_PORT_INDEX, 80), fm_wwn(FR_NODE_WWN, 84), fm_wwn(FR_VALUE, 88)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_WWN, fm_u32(FR_REMOTE_INDEX, 80), fm_wwn(FR_NODE_WWN, 84), fm_wwn(FR_VALUE, 88)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_PC, fm_wwn(FR_REMOTE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_TYPE, fm_wwn(FR_REMOTE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_CLASS, fm_wwn(FR_REMOTE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_SET_FC_PORT_WWN, fm_wwn(FR_PORT_WWN, 80), fm_wwn(FR_NEW_WWN, 88), FM_END),
  FM_FCPH_ROW(FCPH_GET_PORT_USR_TOPOLOGY, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 84)),
  FM_FCPH_ROW(FCPH_SET_PORT_USR_TOPOLOGY, fm_wwn(FR_PORT_WWN, 80), fm_u32(FR_NEW_VALUE, 88), FM_END),
  FM_FCPH_ROW(FCPH_GET_RCV_DISCARD, fm_wwn(FR_NODE_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_PORTWWN, fm_wwn(FR_REMOTE_WWN, 80), fm_u32(FR_PORT_INDEX, 88), fm_wwn(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_REMOTE_NODE_FCADDR, fm_wwn(FR_REMOTE_WWN, 80), fm_wwn(FR_PORT_WWN, 88), fm_u32(FR_VALUE, 92)),
  FM_FCPH_ROW(FCPH_GET_FC_ADDRESS, fm_wwn(FR_PORT_WWN, 80), FM_END, fm_u32(FR_VALUE, 92)),
  // Extension: port error counters (u32) and 64-bit port counters.
  FM_FCPH_EXT_ROW(FCPH_GET_TX_DISCARDS, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_DISCARDS, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_INVALID_CRC, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_BAD_CHARS, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LOSS_OF_SIGNAL, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LOSS_OF_SYNC, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LINK_FAILURES, fm_u32(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_SEQS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_SEQS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_BYTES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_BYTES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_ERRORS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_ERRORS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_DISCARDS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_DISCARDS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_INVALID_CRC64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_BAD_CHARS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LOSS_OF_SIGNAL64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LOSS_OF_SYNC64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_LINK_FAILURES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_FRAMES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_FRAMES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_TX_WORDS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_RX_WORDS64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_ERROR_FRAMES64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_FCP_INPUT_MB64, fm_u64(FR_VALUE, 96)),
  FM_FCPH_EXT_ROW(FCPH_GET_FCP_OUTPUT_MB64, fm_u64(FR_VALUE, 96)),
  { ZUL_GET_ADAPTER_COUNT, ZUL_GET_ADAPTER_COUNT_RESP, "ZUL_GET_ADAPTER_COUNT", "ZUL_GET_ADAPTER_COUNT_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 1024, {FM_END}, {fm_u32(FR_VALUE, 4), fm_u32(FR_STATUS, 8), FM_END, FM_END} },
  { ZUL_GET_ADAPTER_NAME, ZUL_GET_ADAPTER_NAME_RESP, "ZUL_GET_ADAPTER_NAME", "ZUL_GET_ADAPTER_NAME_RESP", FM_ZUL, FM_DEST_SIF_N, FM_DEST_SIF, 1024, {fm_u32(FR_ADAPTER_INDEX, 4), FM_END}, {fm_text(FR_VALUE, 8, 64), fm_u32(FR_STATUS, 72), FM_END, FM_END} },
  { ZUL_GET_FCP_MANUAL_ID, ZUL_GET_FCP_MANUAL_ID_RESP, "ZUL_GET_FCP_MANUAL_ID", "ZUL_GET_FCP_MANUAL_ID_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {FM_END}, {fm_u32(FR_VALUE, 4), FM_END} },
  { ZUL_SET_FCP_MANUAL_ID, ZUL_SET_FCP_MANUAL_ID_RESP, "ZUL_SET_FCP_MANUAL_ID", "ZUL_SET_FCP_MANUAL_ID_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {fm_u32(FR_NEW_VALUE, 4), FM_END}, {FM_END} },
  { ZUL_GET_REMNODE_TGT_ID, ZUL_GET_REMNODE_TGT_ID_RESP, "ZUL_GET_REMNODE_TGT_ID", "ZUL_GET_REMNODE_TGT_ID_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {fm_wwn(FR_NODE_WWN, 4), fm_wwn(FR_REMOTE_WWN, 12), fm_u32(FR_NEW_VALUE, 20), FM_END}, {fm_u32(FR_VALUE, 20), FM_END} },
  { ZUL_SET_REMNODE_TGT_ID, ZUL_SET_REMNODE_TGT_ID_RESP, "ZUL_SET_REMNODE_TGT_ID", "ZUL_SET_REMNODE_TGT_ID_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {fm_wwn(FR_NODE_WWN, 4), fm_wwn(FR_REMOTE_WWN, 12), fm_u32(FR_NEW_VALUE, 20), FM_END}, {FM_END} },
  { ZUL_GET_REMNODE_BLOCKED, ZUL_GET_REMNODE_BLOCKED_RESP, "ZUL_GET_REMNODE_BLOCKED", "ZUL_GET_REMNODE_BLOCKED_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {fm_wwn(FR_NODE_WWN, 4), fm_wwn(FR_REMOTE_WWN, 12), fm_u32(FR_NEW_VALUE, 20), FM_END}, {fm_u32(FR_VALUE, 20), FM_END} },
  { ZUL_SET_REMNODE_BLOCKED, ZUL_SET_REMNODE_BLOCKED_RESP, "ZUL_SET_REMNODE_BLOCKED", "ZUL_SET_REMNODE_BLOCKED_RESP", FM_ZUL, FM_DEST_FIXED, FM_DEST_SIF, 256, {fm_wwn(FR_NODE_WWN, 4), fm_wwn(FR_REMOTE_WWN, 12), fm_u32(FR_NEW_VALUE, 20), FM_END}, {FM_END} },
  { ZUL_FCP, ZUL_FCP_RESP, "ZUL_FCP", "ZUL_FCP_RESP", FM_FCP, FM_DEST_FIXED, FM_DEST_FCP, 256, {FM_END}, {FM_END} },
  { HPD_HMK_ADAPTER_INFO, HPD_HMK_ADAPTER_INFO_CONF, "HPD_HMK_ADAPTER_INFO", "HPD_HMK_ADAPTER_INFO_CONF", FM_HPD, FM_DEST_ADAPTER, nullptr, 512, {fm_u32(FR_ITEM, 0), FM_END}, {fm_u32(FR_ITEM_ECHO, 0), fm_u32(FR_PORT_COUNT, 4), fm_text(FR_BUS_NAME, 8, 64), fm_text(FR_MODEL, 72, 64)} },
  { HPD_HMK_DUPLEX_STATUS, HPD_HMK_DUPLEX_STATUS_CONF, "HPD_HMK_DUPLEX_STATUS", "HPD_HMK_DUPLEX_STATUS_CONF", FM_HPD, FM_DEST_ADAPTER, nullptr, 256, {FM_END}, {fm_byte(FR_VALUE, 4), FM_END} },
  { HPD_HMK_ADAPTER_PORTWWN, HPD_HMK_ADAPTER_PORTWWN_CONF, "HPD_HMK_ADAPTER_PORTWWN", "HPD_HMK_ADAPTER_PORTWWN_CONF", FM_HPD, FM_DEST_ADAPTER, nullptr, 256, {FM_END}, {fm_wwn(FR_VALUE, 4), FM_END} },
  { 0, FC_LOG_MSG, nullptr, "FC_LOG_MSG", FM_EVENT, FM_DEST_NONE, nullptr, 88, {FM_END}, {fm_u32(FR_MSGCLASS, 0), fm_u32(FR_MODULE_ID, 4), fm_text(FR_MSGBUF, 8, 80), FM_END} },
};
// clang-format on
#undef FM_FCPH_ROW
#undef FM_FCPH_EXT_ROW

inline constexpr size_t fm_catalogue_size = sizeof(fm_catalogue) / sizeof(fm_catalogue[0]);

// Record zul_msg, the data of ZUL_FCP and ZUL_FCP_RESP (256 bytes).
struct zul_msg {
  uint32_t obj_id;             // object id; FM_SET_BIT in the set form
  uint32_t obj_type;           // value type (request: the object's; answer: the value's)
  uint32_t obj_type_cnt;       // value size (request) / element count (answer)
  uint32_t req_id;             // request id
  uint32_t status;             // answer: i_status_t, 0 or 1 = value present
  uint32_t index;              // index component of kind I
  uint8_t port_wwn[8];         // kind P
  uint8_t node_wwn[8];         // kind N
  uint8_t remote_node_wwn[8];  // kind R
  char adapter_name[64];       // kind A
  uint8_t value[144];          // answer value; object 16: 8 bytes, then a text at 120
};
static_assert(sizeof(zul_msg) == 256);
static_assert(offsetof(zul_msg, obj_id) == 0 && offsetof(zul_msg, obj_type) == 4);
static_assert(offsetof(zul_msg, obj_type_cnt) == 8 && offsetof(zul_msg, req_id) == 12);
static_assert(offsetof(zul_msg, status) == 16 && offsetof(zul_msg, index) == 20);
static_assert(offsetof(zul_msg, port_wwn) == 24 && offsetof(zul_msg, node_wwn) == 32);
static_assert(offsetof(zul_msg, remote_node_wwn) == 40 && offsetof(zul_msg, adapter_name) == 48);
static_assert(offsetof(zul_msg, value) == 112);
inline constexpr uint16_t FM_ZUL_SET_TEXT = 4;     // set form: value text from offset 4 on
inline constexpr uint16_t FM_ZUL_DESC_TEXT = 120;  // object 16: the text behind 8 bytes

// Record hpd_info_msg, the data of HPD_HMK_ADAPTER_INFO and its answer (512 bytes).
struct hpd_info_msg {
  uint32_t req_id;      // the item wanted: 1 port count, 2 bus name, 3 model
  uint32_t port_count;  // answer
  char bus_name[64];    // answer
  char model[64];       // answer
  uint8_t spare[376];
};
static_assert(sizeof(hpd_info_msg) == 512);
static_assert(offsetof(hpd_info_msg, port_count) == 4 && offsetof(hpd_info_msg, bus_name) == 8);
static_assert(offsetof(hpd_info_msg, model) == 72);

// Record fc_log_msg_s, the data of FC_LOG_MSG (88 bytes).
struct fc_log_msg_s {
  uint32_t msgclass;  // 411, 611, 711, 811 or 911
  uint32_t module_id;
  char msgbuf[80];
};
static_assert(sizeof(fc_log_msg_s) == 88);
static_assert(offsetof(fc_log_msg_s, module_id) == 4 && offsetof(fc_log_msg_s, msgbuf) == 8);

// Value types: carried in FCP object requests and confirmations and in the object tables.
enum : int32_t {
  FCT_INT = 1,     // 32-bit signed, "%d", joined by ":"
  FCT_UINT = 2,    // 32-bit unsigned, "%u"
  FCT_OCTETS = 3,  // bytes as "%02X", no separator
  FCT_STRING = 4,  // bytes as characters, up to count or a zero byte
  FCT_UINT8 = 5,   // 8-bit unsigned, "%u"
  FCT_UINT16 = 6,  // 16-bit unsigned, "%u"
  FCT_HEX32 = 7,   // 32-bit, "%08X"
  FCT_HEX24 = 8,   // 32-bit, "%06X" (24-bit Fibre Channel addresses)
  FCT_UINT64 = 9,  // 64-bit unsigned, "%llu" (the extension's 64-bit counters)
};

// FCP object ids (ZUL_FCP obj_id) and their names.
enum fm_fcp_id : uint32_t {
  FCP_AUTO_ASSIGN_SCSI_ID = 1,
  FCP_NODE_NAME = 2,
  FCP_NODE_STATUS = 3,
  FCP_CLASS_PREFERENCES = 4,
  FCP_SEND_OPERATIONS = 5,
  FCP_RECEIVE_OPERATIONS = 6,
  FCP_SEND_BYTES = 7,
  FCP_RECEIVE_BYTES = 8,
  FCP_SEND_ERRORS = 9,
  FCP_RECEIVE_ERRORS = 10,
  FCP_SEND_DISCARDS = 11,
  FCP_RECEIVE_DISCARDS = 12,
  FCP_SERVICE_CLASS = 13,
  FCP_TARGET_ID = 14,
  FCP_TARGET_BLOCKING = 15,
  FCP_DESCRIPTION = 16,
  FCP_NUMBER_OF_LUNS = 17,
  FCP_SCSI_TYPE = 18,
  FCP_SCSI_II_NUMBER = 19,
  FCP_SCSI_III_ADDRESS = 20,
};
struct fm_fcp_object {
  uint32_t id;
  const char* name;
};
// clang-format off
inline constexpr fm_fcp_object fm_fcp_objects[] = {
  {FCP_AUTO_ASSIGN_SCSI_ID, "Auto Assign SCSI ID"},
  {FCP_NODE_NAME, "Node Name"},
  {FCP_NODE_STATUS, "Node Status"},
  {FCP_CLASS_PREFERENCES, "Class Preferences"},
  {FCP_SEND_OPERATIONS, "Send Operations"},
  {FCP_RECEIVE_OPERATIONS, "Receive Operations"},
  {FCP_SEND_BYTES, "Send Bytes"},
  {FCP_RECEIVE_BYTES, "Receive Bytes"},
  {FCP_SEND_ERRORS, "Send Errors"},
  {FCP_RECEIVE_ERRORS, "Receive Errors"},
  {FCP_SEND_DISCARDS, "Send Discards"},
  {FCP_RECEIVE_DISCARDS, "Receive Discards"},
  {FCP_SERVICE_CLASS, "Service Class"},
  {FCP_TARGET_ID, "Target ID"},
  {FCP_TARGET_BLOCKING, "Target Blocking"},
  {FCP_DESCRIPTION, "Description"},
  {FCP_NUMBER_OF_LUNS, "Number of LUNs"},
  {FCP_SCSI_TYPE, "SCSI Type"},
  {FCP_SCSI_II_NUMBER, "SCSI II Number"},
  {FCP_SCSI_III_ADDRESS, "SCSI III Address"},
};
// clang-format on

// ---- look-ups ----

// The row whose request or answer number is num; null for any other number.
inline constexpr const fm_msg_def* fm_find(uint32_t num) {
  for (const fm_msg_def& m : fm_catalogue)
    if ((m.request != 0 && m.request == num) || m.answer == num) return &m;
  return nullptr;
}

// The row whose request or answer is named name; null for any other name.
inline constexpr const fm_msg_def* fm_find_name(std::string_view name) {
  for (const fm_msg_def& m : fm_catalogue)
    if ((m.req_name && name == m.req_name) || name == m.ans_name) return &m;
  return nullptr;
}

// The name of a message number (request or answer); null when the catalogue lacks it.
inline constexpr const char* fm_name(uint32_t num) {
  const fm_msg_def* m = fm_find(num);
  if (!m) return nullptr;
  return m->request == num ? m->req_name : m->ans_name;
}

// The field of a row with the given role (request side or answer side); null if none.
inline constexpr const fm_field* fm_req_field(const fm_msg_def& m, fm_role role) {
  if (role == FR_CODE && m.family == FM_FCPH) return &FM_FCPH_CODE;
  if (role == FR_REQ_ID && (m.family == FM_ZUL || m.family == FM_HPD) &&
      m.request != HPD_HMK_ADAPTER_INFO)
    return &FM_ZUL_REQ_ID;
  for (const fm_field& f : m.req)
    if (f.role == role) return &f;
  return nullptr;
}
inline constexpr const fm_field* fm_ans_field(const fm_msg_def& m, fm_role role) {
  for (const fm_field& f : m.ans)
    if (f.role == role) return &f;
  return nullptr;
}

// A set confirmation carries nothing the agent reads.
inline constexpr bool fm_is_set(const fm_msg_def& m) {
  return m.family != FM_FCP && m.family != FM_EVENT && m.ans[0].role == FR_NONE;
}

// Name of an FCP object id; null for an id the table lacks.
inline constexpr const char* fm_fcp_object_name(uint32_t id) {
  for (const fm_fcp_object& o : fm_fcp_objects)
    if (o.id == id) return o.name;
  return nullptr;
}

// The destination of ZUL_GET_ADAPTER_NAME for an adapter: "/pvd/fcp0.sif" with its digit
// replaced by '0' + index (mod 256). buf holds at least 14 bytes.
inline void fm_sif_dest(uint32_t adapter, char* buf, size_t len) {
  if (len == 0) return;
  size_t n = std::strlen(FM_DEST_SIF);
  if (n >= len) n = len - 1;
  std::memcpy(buf, FM_DEST_SIF, n);
  buf[n] = 0;
  if (FM_SIF_DIGIT_POS < n) buf[FM_SIF_DIGIT_POS] = static_cast<char>(('0' + adapter) & 0xFF);
}

// True for "/pvd/fcp0.sif" or that name with another character in place of its digit:
// the destinations the driver's agent component answers.
inline constexpr bool fm_is_sif_dest(std::string_view d) {
  std::string_view s = FM_DEST_SIF;
  if (d.size() != s.size()) return false;
  for (size_t i = 0; i < s.size(); i++)
    if (i != FM_SIF_DIGIT_POS && d[i] != s[i]) return false;
  return true;
}

// ---- field access on a data area (little-endian; the bounds are the caller's size) ----

inline uint32_t fm_get_u32(const void* data, const fm_field& f) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + f.offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void fm_put_u32(void* data, const fm_field& f, uint32_t v) {
  uint8_t* p = static_cast<uint8_t*>(data) + f.offset;
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline uint64_t fm_get_u64(const void* data, const fm_field& f) {
  const uint8_t* p = static_cast<const uint8_t*>(data) + f.offset;
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
inline void fm_put_u64(void* data, const fm_field& f, uint64_t v) {
  uint8_t* p = static_cast<uint8_t*>(data) + f.offset;
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
// A counter into a value field of either width: a u32 field keeps the low 32 bits.
inline void fm_put_count(void* data, const fm_field& f, uint64_t v) {
  if (f.kind == FM_U64)
    fm_put_u64(data, f, v);
  else
    fm_put_u32(data, f, uint32_t(v));
}
inline void fm_get_bytes(const void* data, const fm_field& f, void* out) {
  std::memcpy(out, static_cast<const uint8_t*>(data) + f.offset, f.size);
}
inline void fm_put_bytes(void* data, const fm_field& f, const void* in) {
  std::memcpy(static_cast<uint8_t*>(data) + f.offset, in, f.size);
}
// Writes text cut to the field (always terminated).
inline void fm_put_text(void* data, const fm_field& f, std::string_view text) {
  char* p = reinterpret_cast<char*>(static_cast<uint8_t*>(data) + f.offset);
  size_t n = text.size() < size_t(f.size) - 1 ? text.size() : size_t(f.size) - 1;
  std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, f.size - n);
}
// Reads the text of a field, bounded by the field.
inline std::string_view fm_get_text(const void* data, const fm_field& f) {
  const char* p = reinterpret_cast<const char*>(static_cast<const uint8_t*>(data) + f.offset);
  size_t n = 0;
  while (n < f.size && p[n]) n++;
  return {p, n};
}

// ---- compile-time checks of the table ----

namespace fm_detail {
constexpr bool fields_fit(const fm_field* fs, uint32_t size) {
  for (int i = 0; i < FM_MAX_FIELDS; i++) {
    const fm_field& f = fs[i];
    if (f.role == FR_NONE) continue;
    if (f.offset + f.size > size) return false;
    if (f.kind == FM_U32 && f.size != 4) return false;
    if (f.kind == FM_WWN && f.size != 8) return false;
    if (f.kind == FM_U64 && f.size != 8) return false;
  }
  return true;
}
constexpr bool numbering_ok(const fm_msg_def& m) {
  switch (m.family) {
    case FM_FCPH:
      return (m.request >> 24) == 0x15 && m.request % 2 == 0 && m.answer == m.request + 1;
    case FM_ZUL:
      return (m.request >> 24) == 0x1E && m.answer == (m.request | FM_ANSWER_BIT);
    case FM_FCP:
      return m.answer == (m.request | FM_ANSWER_BIT);
    case FM_HPD:
      return (m.request >> 24) == 0x14 && m.answer == (m.request | FM_ANSWER_BIT);
    case FM_EVENT:
      return m.request == 0;
  }
  return false;
}
constexpr bool catalogue_ok() {
  for (size_t i = 0; i < fm_catalogue_size; i++) {
    const fm_msg_def& m = fm_catalogue[i];
    if (!fields_fit(m.req, m.size) || !fields_fit(m.ans, m.size) || !numbering_ok(m)) return false;
    // FCPH keys start at 80; offsets 0 to 11 and 16 to 79 stay zero.
    if (m.family == FM_FCPH)
      for (const fm_field& f : m.req)
        if (f.role != FR_NONE && f.offset < 80) return false;
    for (size_t j = 0; j < i; j++)
      if (fm_catalogue[j].answer == m.answer) return false;
  }
  return true;
}
}  // namespace fm_detail
static_assert(fm_detail::catalogue_ok(), "message catalogue row out of layout");
static_assert(fm_catalogue_size == 45 + 8 + 1 + 3 + 1 + 7 + 20);
static_assert(fm_find(FCPH_GET_PORT_SPEED_CNF)->request == FCPH_GET_PORT_SPEED_REQ);
