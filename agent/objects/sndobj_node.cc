// Local node objects: the node count and WWNs (4.1, 4.2), each node's attributes and
// counters from "fcph" (4.3), the FCP layer's view (4.4, mostly through the generic FCP
// object handler), and the IP view (4.5, not supported yet). Everything below 4.2 is
// addressed by the node WWN.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/driver/sndsession.h"
#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndobj.h"
#include "agent/server/flags.h"
#include "agent/server/util.h"

namespace {

// The node getter family: one "fcph" request carrying the node WWN of the first index
// component and nothing else.
constexpr snd_key NODE_WWN = {0, FR_NODE_WWN};

}  // namespace

// clang-format off
SND_ROW(snd_get_node_cnt,         {FCPH_GET_LOCAL_NODES_COUNT_REQ, {}})
SND_ROW(snd_get_node_id,          {FCPH_GET_NODE_WWN_REQ,          {{0, FR_NODE_INDEX}}})
SND_ROW(snd_get_node_port_cnt,    {FCPH_GET_NODE_PORT_CT_REQ,      {NODE_WWN}, 0, "FCPH_GET_NODE_PORT_CT_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_node_remnode_cnt, {FCPH_GET_REMOTE_NODE_CT_REQ,    {NODE_WWN}, 0, "FCPH_GET_REMOTE_NODE_CT_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_node_snd_ops,     {FCPH_GET_SEND_OPS_REQ,          {NODE_WWN}})
SND_ROW(snd_get_node_rcv_ops,     {FCPH_GET_RCV_OPS_REQ,           {NODE_WWN}})
SND_ROW(snd_get_node_snd_bytes,   {FCPH_GET_SEND_BYTES_REQ,        {NODE_WWN}})
SND_ROW(snd_get_node_rcv_bytes,   {FCPH_GET_RCV_BYTES_REQ,         {NODE_WWN}})
SND_ROW(snd_get_node_snd_errs,    {FCPH_GET_SEND_ERRORS_REQ,       {NODE_WWN}})
SND_ROW(snd_get_node_rcv_errs,    {FCPH_GET_RCV_ERRORS_REQ,        {NODE_WWN}})
SND_ROW(snd_get_node_snd_disc,    {FCPH_GET_SEND_DISCARD_REQ,      {NODE_WWN}})
SND_ROW(snd_get_node_rcv_disc,    {FCPH_GET_RCV_DISCARD_REQ,       {NODE_WWN}})

// Node WWN set: the node WWN and the new WWN, the first component of the value.
SND_ROW_HOOK(snd_set_node_wwn, snd_wwn_value, {FCPH_SET_NODE_WWN_REQ, {NODE_WWN, {SND_VALUE, FR_NEW_WWN}}})

SND_FIXED(snd_get_node_type,   "HBA")
SND_FIXED(snd_get_node_vendor, "Corvex Corporation")
// Setting FCP enabled changes nothing.
SND_FIXED(snd_set_fcp_enabled, "0")

SND_NOT_YET(snd_get_node_wwn)
SND_NOT_YET(snd_get_node_model)
SND_NOT_YET(snd_get_ip_enabled)
SND_NOT_YET(snd_get_fcp_targ_throttle)
SND_NOT_YET(snd_get_fcp_lun_throttle)
SND_NOT_YET(snd_get_ipnode_name)
SND_NOT_YET(snd_get_ipnode_state)
SND_NOT_YET(snd_get_ipnode_status)
SND_NOT_YET(snd_get_ip_mtu)
SND_NOT_YET(snd_get_ip_arp_hw_type)
SND_NOT_YET(snd_get_ip_class_pref)
SND_NOT_YET(snd_get_ipnode_snd_ops)
SND_NOT_YET(snd_get_ipnode_rcv_ops)
SND_NOT_YET(snd_get_ipnode_snd_bytes)
SND_NOT_YET(snd_get_ipnode_rcv_bytes)
SND_NOT_YET(snd_get_ipnode_snd_errs)
SND_NOT_YET(snd_get_ipnode_rcv_errs)
SND_NOT_YET(snd_get_ipnode_snd_disc)
SND_NOT_YET(snd_get_ipnode_rcv_disc)
SND_NOT_YET(snd_set_ip_enabled)
SND_NOT_YET(snd_set_fcp_targ_throttle)
SND_NOT_YET(snd_set_fcp_lun_throttle)
SND_NOT_YET(snd_set_ipnode_state)
SND_NOT_YET(snd_set_ip_mtu)
SND_NOT_YET(snd_set_ip_arp_hw_type)
SND_NOT_YET(snd_set_ip_class_pref)
// clang-format on

// "1" while the driver session is open; no driver exchange.
int snd_get_fcp_enabled(int sock, char* text, const snd_sw_entry*, int) {
  return snd_reply_text(sock, text, snd_opened ? "1" : "0");
}

// ---- composite metrics: two FCP objects of the node in one line ----

namespace {

struct metrics_row {
  uint32_t first;   // FCP object of the first field
  uint32_t second;  // FCP object of the second field
};
// clang-format off
constexpr metrics_row IO_METRICS = {6, 5};  // Receive Operations, Send Operations
constexpr metrics_row MB_METRICS = {8, 7};  // Receive Bytes, Send Bytes
// clang-format on

// Room of one half: an unsigned decimal; a longer value text is cut to it.
constexpr size_t METRIC_ROOM = 12;

// One half: reads FCP object obj_id of the node in scratch into half ("-1" when the
// driver answers an error or times out). False when no message can be had.
bool metric_half(const zul_msg& scratch, uint32_t obj_id, const snd_sw_entry* entry, char* half) {
  uint8_t* data = snd_alloc(256);
  if (data == nullptr) return false;
  zul_msg req{};
  req.obj_id = obj_id;
  req.obj_type = FCT_UINT;
  req.obj_type_cnt = 1;
  req.req_id = snd_next_request_id();
  memcpy(req.node_wwn, scratch.node_wwn, sizeof req.node_wwn);
  memcpy(data, &req, sizeof req);
  char reply[256];
  snd_exchange(FM_DEST_FCP, ZUL_FCP, data, reply, sizeof reply, entry->oid);
  const char* value = strncmp(reply, "Error:", 6) == 0 ? "-1" : reply;
  snprintf(half, METRIC_ROOM, "%.*s", static_cast<int>(METRIC_ROOM - 1), value);
  return true;
}

int node_metrics(int sock, char* text, const snd_sw_entry* entry, const metrics_row& row) {
  if (!snd_opened) return snd_reply_not_opened(sock, text);
  zul_msg scratch{};
  if (extract_indexes(text, &scratch, entry) == -1) return fc_badOIDlen(sock, text);
  char first[METRIC_ROOM], second[METRIC_ROOM];
  if (!metric_half(scratch, row.first, entry, first) ||
      !metric_half(scratch, row.second, entry, second))
    return snd_reply_alloc_failed(sock, text);
  snprintf(text, fc_room(text), "%s|%s|-1|-1|%u", first, second,
           static_cast<unsigned>(elapsedmillitime()));
  return fc_reply(sock, text);
}

}  // namespace

int snd_get_node_io_metrics(int sock, char* text, const snd_sw_entry* entry, int) {
  return node_metrics(sock, text, entry, IO_METRICS);
}

int snd_get_node_mb_metrics(int sock, char* text, const snd_sw_entry* entry, int) {
  return node_metrics(sock, text, entry, MB_METRICS);
}
