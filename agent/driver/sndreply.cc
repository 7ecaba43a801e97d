// The reply handler. Each confirmation is decoded by its row in snd_decoders: where the
// value sits comes from the message catalogue (its FR_VALUE field), how it becomes text
// (the delivery form and the mapping of driver codes to object values) from the row.
#include "agent/driver/sndreply.h"

#include <cstdio>
#include <cstring>

#include "agent/driver/sndwait.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/reply.h"
#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"

namespace {

enum snd_form : uint8_t {
  SF_COUNTER,       // u32, count 1, FCT_UINT
  SF_COUNTER64,     // u64, count 1, FCT_UINT64
  SF_CODE,          // u32 after the mapping, count 1, FCT_INT
  SF_TEXT,          // the text, copied whole
  SF_WWN,           // 8 bytes, FCT_OCTETS
  SF_SET,           // no value: ends the wait, reply buffer unchanged
  SF_CLASS,         // 1 << (value mod 32), count 1, FCT_OCTETS (lowest byte)
  SF_HEX32,         // u32, count 1, FCT_HEX32
  SF_FCADDR,        // u32, count 1, FCT_HEX24; values above 24 bits reported first
  SF_BYTE_CODE,     // one byte widened, as a code
  SF_ADAPTER_INFO,  // by the echoed item: port count, bus name or model
  SF_FCP,           // ZUL_FCP_RESP procedure
  SF_EVENT,         // FC_LOG_MSG: into the event log, nothing delivered
};

// A mapping of driver codes: listed values map, others become other (or stay).
struct snd_map {
  int32_t from[4];
  int32_t to[4];
  int n;
  bool keep_other;
  int32_t other;
};

constexpr snd_map MAP_NONE = {{}, {}, 0, true, 0};
constexpr snd_map MAP_PORT_STATE = {{0}, {3}, 1, false, 1};
constexpr snd_map MAP_TOPOLOGY = {{0, 1, 2, 3}, {2, 4, 1, 3}, 4, true, 0};
constexpr snd_map MAP_LINK_STATE = {{0}, {2}, 1, false, 1};
constexpr snd_map MAP_USR_TOPOLOGY = {{0, 1, 2, 3}, {2, 2, 4, 3}, 4, false, 1};
constexpr snd_map MAP_BLOCKED = {{0}, {2}, 1, true, 0};

struct snd_decoder {
  uint32_t answer;
  snd_form form;
  const snd_map* map;
  const char* trace;  // "... msg called" name when it differs from the catalogue's
  const char* note;   // extra debug line with the raw value, or the out-of-range line
};

// clang-format off
constexpr snd_decoder snd_decoders[] = {
  {FCPH_GET_PORT_SPEED_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, "FCPH_GET_PORT_SPEED_CNF: port_speed = %d\n"},
  {FCPH_GET_PORT_STATE_CNF,          SF_CODE,         &MAP_PORT_STATE, nullptr, nullptr},
  {FCPH_SET_PORT_STATE_CNF,          SF_SET,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_VENDOR_CNF,         SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_REVISION_CNF,       SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_SERIAL_NUMBER_CNF,  SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_DESCRIPTION_CNF,    SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_VERSION_CNF,        SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_TOPOLOGY_CNF,       SF_CODE,         &MAP_TOPOLOGY, nullptr, nullptr},
  {FCPH_GET_FACTORY_PORT_WWN_CNF,    SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_SUPPORTED_CLASSES_CNF,   SF_CLASS,        &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_SEQS_CNF,             SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_SEQS_CNF,             SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_BYTES_CNF,            SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_BYTES_CNF,            SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_ERRORS_CNF,           SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_ERRORS_CNF,           SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PHYS_TYPE_CNF,           SF_CODE,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_CONNECTOR_TYPE_CNF,      SF_CODE,         &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LINK_STATE_CNF,          SF_CODE,         &MAP_LINK_STATE, nullptr, nullptr},
  {FCPH_GET_LINK_TRANSITIONS_CNF,    SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LOCAL_NODES_COUNT_CNF,   SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_NODE_WWN_CNF,            SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FCPH_SET_NODE_WWN_CNF,            SF_SET,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_NODE_PORT_CT_CNF,        SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_CT_CNF,      SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_SEND_OPS_CNF,            SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RCV_OPS_CNF,             SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_SEND_BYTES_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RCV_BYTES_CNF,           SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_SEND_ERRORS_CNF,         SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RCV_ERRORS_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_SEND_DISCARD_CNF,        SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RCV_DISCARD_CNF,         SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORTWWN_CNF,             SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_WWN_CNF,     SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_PC_CNF,      SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_TYPE_CNF,    SF_HEX32,        &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_CLASS_CNF,   SF_CLASS,        &MAP_NONE, nullptr, "resp->remote_node_class = %d\n"},
  {FCPH_SET_FC_PORT_WWN_CNF,         SF_SET,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_PORT_USR_TOPOLOGY_CNF,   SF_CODE,         &MAP_USR_TOPOLOGY, nullptr, nullptr},
  {FCPH_SET_PORT_USR_TOPOLOGY_CNF,   SF_SET,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_PORTWWN_CNF, SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_REMOTE_NODE_FCADDR_CNF,  SF_FCADDR,       &MAP_NONE, nullptr, "**** remote_node_fcaddr out of range: 0x%08X\n"},
  {FCPH_GET_FC_ADDRESS_CNF,          SF_FCADDR,       &MAP_NONE, nullptr, "**** fc_address out of range: 0x%08X\n"},
  {FCPH_GET_TX_DISCARDS_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_DISCARDS_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_INVALID_CRC_CNF,          SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_BAD_CHARS_CNF,            SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LOSS_OF_SIGNAL_CNF,       SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LOSS_OF_SYNC_CNF,         SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LINK_FAILURES_CNF,        SF_COUNTER,      &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_SEQS64_CNF,            SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_SEQS64_CNF,            SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_BYTES64_CNF,           SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_BYTES64_CNF,           SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_ERRORS64_CNF,          SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_ERRORS64_CNF,          SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_DISCARDS64_CNF,        SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_DISCARDS64_CNF,        SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_INVALID_CRC64_CNF,        SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_BAD_CHARS64_CNF,          SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LOSS_OF_SIGNAL64_CNF,     SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LOSS_OF_SYNC64_CNF,       SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_LINK_FAILURES64_CNF,      SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_FRAMES64_CNF,          SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_FRAMES64_CNF,          SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_TX_WORDS64_CNF,           SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_RX_WORDS64_CNF,           SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_ERROR_FRAMES64_CNF,       SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_FCP_INPUT_MB64_CNF,       SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {FCPH_GET_FCP_OUTPUT_MB64_CNF,      SF_COUNTER64,    &MAP_NONE, nullptr, nullptr},
  {ZUL_GET_ADAPTER_COUNT_RESP,       SF_CODE,         &MAP_NONE, nullptr, nullptr},
  {ZUL_GET_ADAPTER_NAME_RESP,        SF_TEXT,         &MAP_NONE, nullptr, nullptr},
  {ZUL_GET_FCP_MANUAL_ID_RESP,       SF_CODE,         &MAP_NONE, nullptr, nullptr},
  {ZUL_SET_FCP_MANUAL_ID_RESP,       SF_SET,          &MAP_NONE, nullptr, nullptr},
  {ZUL_GET_REMNODE_TGT_ID_RESP,      SF_CODE,         &MAP_NONE, "ZUL_G/SET_REMNODE_TGT_ID_RESP", nullptr},
  {ZUL_SET_REMNODE_TGT_ID_RESP,      SF_SET,          &MAP_NONE, "ZUL_G/SET_REMNODE_TGT_ID_RESP", nullptr},
  {ZUL_GET_REMNODE_BLOCKED_RESP,     SF_CODE,         &MAP_BLOCKED, "ZUL_G/SET_REMNODE_BLOCKED_RESP", nullptr},
  {ZUL_SET_REMNODE_BLOCKED_RESP,     SF_SET,          &MAP_NONE, "ZUL_G/SET_REMNODE_BLOCKED_RESP", nullptr},
  {ZUL_FCP_RESP,                     SF_FCP,          &MAP_NONE, nullptr, nullptr},
  {HPD_HMK_ADAPTER_INFO_CONF,        SF_ADAPTER_INFO, &MAP_NONE, nullptr, nullptr},
  {HPD_HMK_DUPLEX_STATUS_CONF,       SF_BYTE_CODE,    &MAP_NONE, nullptr, nullptr},
  {HPD_HMK_ADAPTER_PORTWWN_CONF,     SF_WWN,          &MAP_NONE, nullptr, nullptr},
  {FC_LOG_MSG,                       SF_EVENT,        &MAP_NONE, nullptr, nullptr},
};
// clang-format on

uint32_t driver_error_result = 0;

constexpr const char* kSndNotSupported = "Not supported by the driver";

const snd_decoder* find_decoder(uint32_t answer) {
  for (const snd_decoder& d : snd_decoders)
    if (d.answer == answer) return &d;
  return nullptr;
}

int32_t map_code(const snd_map& m, int32_t v) {
  for (int i = 0; i < m.n; ++i)
    if (m.from[i] == v) return m.to[i];
  return m.keep_other ? v : m.other;
}

// The bytes of a field when the message holds them, else null.
const uint8_t* field_at(const uint8_t* data, uint32_t length, const fm_field* f) {
  if (f == nullptr || static_cast<uint32_t>(f->offset) + f->size > length) return nullptr;
  return data + f->offset;
}

uint32_t u32_at(const uint8_t* p) {
  return wire_get_u32(p);
}

// False for an answer too short to hold what its decoder reads (its value; for an FCP
// object answer the words up to its status; for the adapter information its item): such a
// message is dropped before the expected-confirmation check, which stays armed for the
// request's own answer.
bool holds_value(const snd_decoder& d, uint32_t num, uint32_t length) {
  switch (d.form) {
    case SF_EVENT:
    case SF_SET:
      return true;
    case SF_FCP:
      return length >= offsetof(zul_msg, status) + sizeof(zul_msg::status);
    case SF_ADAPTER_INFO:
      return length >= sizeof(hpd_info_msg::req_id);
    default: {
      const fm_msg_def* def = fm_find(num);
      const fm_field* vf = def ? fm_ans_field(*def, FR_VALUE) : nullptr;
      return vf == nullptr || static_cast<uint32_t>(vf->offset) + vf->size <= length;
    }
  }
}

bool deliver_u32(uint32_t v, int32_t type) {
  return recv_drv_msg(&v, sizeof v, 1, type, 0);
}

// Driver event classes (fc_log_msg_s msgclass) and the event log severity of each.
struct snd_event_class {
  uint32_t msgclass;
  int severity;
};
// clang-format off
constexpr snd_event_class snd_event_classes[] = {
  {411, FCLOG_NOTCE},
  {611, FCLOG_WARNG},
  {711, FCLOG_ERROR},
  {811, FCLOG_ALARM},
  {911, FCLOG_ALARM},
};
// clang-format on

void log_event(const uint8_t* data, uint32_t length) {
  fc_log_msg_s ev{};
  memcpy(&ev, data, length < sizeof ev ? length : sizeof ev);
  int severity = 0;  // a class not listed: written whatever the severity mask
  for (const snd_event_class& c : snd_event_classes)
    if (c.msgclass == ev.msgclass) severity = c.severity;
  char text[sizeof ev.msgbuf + 1];
  memcpy(text, ev.msgbuf, sizeof ev.msgbuf);
  text[sizeof ev.msgbuf] = '\0';
  fclog_append(FCLOG_DRV, severity, text, FCLOG_NOERR);
}

// The reply handler's own trace line as a debug entry of the event log: printed with its
// line end, logged without it, so the entry stays one line.
void log_trace_line(const char* line) {
  char entry[128];
  snprintf(entry, sizeof entry, "%.*s", static_cast<int>(strcspn(line, "\n")), line);
  fclog_append(FCLOG_ZUL, FCLOG_DEBUG, entry, FCLOG_NOERR);
}

// A message that answers no waiting request: the armed check refused it (the late answer
// of an earlier request, one that no request asked for), or its value came for nobody
// (its request timed out, or the driver answered twice). Unknown numbers go in hex.
void log_dropped(uint32_t num) {
  char line[64];
  if (const char* name = fm_name(num))
    snprintf(line, sizeof line, "Message dropped (%s)", name);
  else
    snprintf(line, sizeof line, "Message dropped (0x%08X)", num);
  fclog_append(FCLOG_ZUL, FCLOG_WARNG, line, FCLOG_NOERR);
}

bool decode_fcp(const uint8_t* data, uint32_t length) {
  zul_msg resp{};
  memcpy(&resp, data, length < sizeof resp ? length : sizeof resp);
  if (debug_on(DBG_FCREPLY)) {
    printf("status = %X\n", resp.status);
    printf("obj_id = %X\n", resp.obj_id);
    printf("obj_type = %d,   obj_type_cnt = %d\n", resp.obj_type, resp.obj_type_cnt);
  }
  if (resp.status != 0 && resp.status != iSuccess) {
    return fcp_error_resp(&resp);
  }
  size_t start = offsetof(zul_msg, value);
  int32_t type = static_cast<int32_t>(resp.obj_type);
  uint32_t count = resp.obj_type_cnt;
  if (resp.obj_id == FCP_DESCRIPTION) {
    // The two description objects share the id; the handler left its suffix in the
    // reply buffer: 4.13.1.5 answers the text, 4.13.1.10 the 8 bytes in hex.
    char suffix[16];
    if (snd_peek_reply(suffix, sizeof suffix) && strcmp(suffix, "4.13.1.5") == 0) {
      start = FM_ZUL_DESC_TEXT;
      type = FCT_STRING;
    } else {
      type = FCT_OCTETS;
      count = 8;
    }
  }
  const uint8_t* value = start < length ? data + start : nullptr;
  size_t value_size = start < length ? length - start : 0;
  return recv_drv_msg(value, value_size, count, type, resp.obj_id & FM_SET_BIT);
}

bool decode_adapter_info(const uint8_t* data, uint32_t length) {
  hpd_info_msg info{};
  memcpy(&info, data, length < sizeof info ? length : sizeof info);
  info.bus_name[sizeof info.bus_name - 1] = '\0';
  info.model[sizeof info.model - 1] = '\0';
  if (debug_on(DBG_FCREPLY)) {
    printf("resp->req_id = %d\n", info.req_id);
    printf("resp->port_count = %d\n", info.port_count);
    printf("resp->bus_name = %s\n", info.bus_name);
    printf("resp->model = %s\n", info.model);
  }
  switch (info.req_id) {
    case ADAPT_PORT_COUNT:
      return deliver_u32(info.port_count, FCT_INT);
    case ADAPT_BUS_NAME:
      return recv_drv_msg(info.bus_name, sizeof info.bus_name, 0, FCT_STRING, 0);
    case ADAPT_MODEL:
      return recv_drv_msg(info.model, sizeof info.model, 0, FCT_STRING, 0);
    default:
      return true;  // nothing delivered: the request times out
  }
}

// False when the message carried a value that nobody waited for (it is dropped).
bool decode(const snd_decoder& d, uint32_t num, const uint8_t* data, uint32_t length) {
  if (d.form == SF_EVENT) {
    log_event(data, length);
    return true;
  }
  debug_print(DBG_FCREPLY, "%s msg called\n", d.trace ? d.trace : fm_name(num));
  const fm_msg_def* def = fm_find(num);
  const fm_field* vf = def ? fm_ans_field(*def, FR_VALUE) : nullptr;
  const uint8_t* p = field_at(data, length, vf);
  if (def && def->family == FM_FCPH)
    if (const uint8_t* s = field_at(data, length, &FM_FCPH_STATUS))
      if (u32_at(s) != 0 && u32_at(s) != iSuccess) {
        // The driver has no such value: an error reply, never a made-up value.
        char text[64];
        int len = error_text(text, sizeof text, "%s", kSndNotSupported);
        return recv_drv_msg(text, sizeof text, static_cast<uint32_t>(len), FCT_STRING, 0);
      }
  switch (d.form) {
    case SF_SET:
      return recv_drv_msg(nullptr, 0, 0, 0, 1);
    case SF_FCP:
      return decode_fcp(data, length);
    case SF_ADAPTER_INFO:
      return decode_adapter_info(data, length);
    default:
      break;
  }
  if (p == nullptr) return true;  // a message too short for its value delivers nothing
  bool kept = true;
  switch (d.form) {
    case SF_COUNTER:
      kept = deliver_u32(u32_at(p), FCT_UINT);
      if (d.note && debug_on(DBG_FCREPLY)) printf(d.note, u32_at(p));
      break;
    case SF_COUNTER64: {
      uint64_t v = fm_get_u64(data, *vf);
      kept = recv_drv_msg(&v, sizeof v, 1, FCT_UINT64, 0);
      break;
    }
    case SF_CODE:
      if (num == ZUL_GET_ADAPTER_COUNT_RESP && debug_on(DBG_FCREPLY)) {
        const fm_field* sf = fm_ans_field(*def, FR_STATUS);
        if (const uint8_t* s = field_at(data, length, sf)) printf("resp->status = %d\n", u32_at(s));
        printf("resp->adapt_count = %d\n", u32_at(p));
      }
      kept = deliver_u32(static_cast<uint32_t>(map_code(*d.map, static_cast<int32_t>(u32_at(p)))),
                         FCT_INT);
      break;
    case SF_BYTE_CODE:
      kept = deliver_u32(p[0], FCT_INT);
      break;
    case SF_TEXT:
      if (num == ZUL_GET_ADAPTER_NAME_RESP && debug_on(DBG_FCREPLY)) {
        printf("resp->adapter_name = %.*s\n", vf->size, reinterpret_cast<const char*>(p));
        const fm_field* sf = fm_ans_field(*def, FR_STATUS);
        if (const uint8_t* s = field_at(data, length, sf)) printf("resp->status = %d\n", u32_at(s));
      }
      kept = recv_drv_msg(p, vf->size, 0, FCT_STRING, 0);
      break;
    case SF_WWN:
      kept = recv_drv_msg(p, 8, 8, FCT_OCTETS, 0);
      break;
    case SF_CLASS: {
      uint32_t raw = u32_at(p);
      if (d.note && debug_on(DBG_FCREPLY)) printf(d.note, raw);
      uint32_t mask = 1u << (raw % 32);
      kept = recv_drv_msg(&mask, 1, 1, FCT_OCTETS, 0);
      break;
    }
    case SF_HEX32:
      kept = deliver_u32(u32_at(p), FCT_HEX32);
      break;
    case SF_FCADDR: {
      uint32_t addr = u32_at(p);
      if (addr & 0xFF000000u) printf(d.note, addr);
      kept = deliver_u32(addr, FCT_HEX24);
      break;
    }
    default:
      break;
  }
  return kept;
}

}  // namespace

void kavond_msg_handler(uint32_t owner, user_msg_t* msg) {
  if (owner == SND_DRIVER_ERROR_OWNER) {
    // A driver error report: msg carries the error result, not a message.
    uint32_t result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(msg));
    if (debug_on(DBG_HANDLER)) {
      char line[64];
      snprintf(line, sizeof line, "Got driver error result == 0x%x\n", result);
      printf("%s", line);
      log_timed(line);
    }
    if (driver_error_result == 0)
      fclog_append(FCLOG_DRV, FCLOG_ERROR, "Driver", static_cast<int>(result));
    driver_error_result = result;
    return;
  }
  if (msg == nullptr) {
    debug_print(DBG_HANDLER, "kavond_msg_handler: msg = 0\n");
    fclog_append(FCLOG_ZUL, FCLOG_WARNG, "kavond_msg_handler: msg = 0", FCLOG_NOERR);
    return;
  }
  const uint8_t* data = i_msg_data(msg);
  if (data == nullptr) {
    debug_print(DBG_HANDLER, "kavond_msg_handler: msg->data = 0\n");
    fclog_append(FCLOG_ZUL, FCLOG_WARNG, "kavond_msg_handler: msg->data = 0", FCLOG_NOERR);
    i_msg_free(msg);
    return;
  }
  uint32_t num = msg->msg_num;
  uint32_t length = msg->data_length;
  if (debug_on(DBG_HANDLER)) {
    char line[128];
    // Addresses in plain hex digits after the "0x".
    snprintf(line, sizeof line, "KAVOND: msg_handler called!    msg_num = 0x%X    data = 0x%lx\n",
             num, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
    printf("%s", line);
    log_trace_line(line);
  }
  const snd_decoder* decoder = find_decoder(num);
  if (decoder != nullptr && !holds_value(*decoder, num, length)) {
    log_dropped(num);
    i_msg_free(msg);
    return;
  }
  if (!cmp_with_expected_resp(num, data, length)) {
    // Not the answer the waiting request expects (a late or unsolicited message).
    debug_print(DBG_HANDLER, "unsolicited message %d\n", num);
    if (num == FC_LOG_MSG)
      log_event(data, length);
    else
      log_dropped(num);
    i_msg_free(msg);
    return;
  }
  clear_expected_resp();
  if (decoder != nullptr) {
    // A confirmation that comes after its request timed out (or a second one) has nobody
    // to answer.
    if (!decode(*decoder, num, data, length)) log_dropped(num);
  } else {
    if (debug_on(DBG_HANDLER | DBG_FCREPLY)) {
      char line[64];
      snprintf(line, sizeof line, "unknown message %d\n", num);
      printf("%s", line);
      log_trace_line(line);
    }
    fflush(stdout);
  }
  i_msg_free(msg);
}
