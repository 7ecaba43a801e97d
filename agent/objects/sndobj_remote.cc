// Remote node objects and actions: the local node's ports (4.6), its remote nodes by
// number (4.7), each remote node's attributes (4.8), SCSI target information (4.9), IP
// attributes (4.10, not supported yet), ports (4.11) and their addresses (4.12), and its
// LUNs (4.13). The SCSI values go through the generic FCP object handler; target id and
// blocking go to the agent component of the driver.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndobj.h"
#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "agent/server/reply.h"

// The remote getter family: one "fcph" request each; the keys say which index components
// it carries (a component that a row does not name is required but not sent).
// clang-format off
SND_ROW(snd_get_node_port,           {FCPH_GET_PORTWWN_REQ,             {{0, FR_NODE_WWN}, {1, FR_PORT_INDEX}}})
SND_ROW(snd_get_remnode_id,          {FCPH_GET_REMOTE_NODE_WWN_REQ,     {{0, FR_NODE_WWN}, {1, FR_REMOTE_INDEX}}, 0, "FCPH_GET_REMOTE_NODE_WWN_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_remnode_port_cnt,    {FCPH_GET_REMOTE_NODE_PC_REQ,      {{1, FR_REMOTE_WWN}}, 0, "FCPH_GET_REMOTE_NODE_PC_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_remnode_type,        {FCPH_GET_REMOTE_NODE_TYPE_REQ,    {{1, FR_REMOTE_WWN}}, 0, "FCPH_GET_REMOTE_NODE_TYPE_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_remnode_classes,     {FCPH_GET_REMOTE_NODE_CLASS_REQ,   {{1, FR_REMOTE_WWN}}, 0, "FCPH_GET_REMOTE_NODE_CLASS_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_remnode_port_id,     {FCPH_GET_REMOTE_NODE_PORTWWN_REQ, {{1, FR_REMOTE_WWN}, {2, FR_PORT_INDEX}}, 0, "FCPH_GET_REMOTE_NODE_PORTWWN_REQ msg called\n", DBG_FCGET})
SND_ROW(snd_get_remnode_port_fcaddr, {FCPH_GET_REMOTE_NODE_FCADDR_REQ,  {{1, FR_REMOTE_WWN}, {2, FR_PORT_WWN}}, 0, "FCPH_GET_REMOTE_NODE_FCADDR_REQ msg called\n", DBG_FCGET})

SND_NOT_YET(snd_get_rem_ip_class)
SND_NOT_YET(snd_get_rem_mac_addr)
SND_NOT_YET(snd_get_rem_ip_addr)
SND_NOT_YET(snd_get_remnode_name)
SND_NOT_YET(snd_get_rem_lun_blocked)
SND_NOT_YET(snd_fc_notYet)
SND_NOT_YET(snd_set_node_port)
SND_NOT_YET(snd_set_rem_ip_class)
SND_NOT_YET(snd_set_rem_lun_num)
SND_NOT_YET(snd_set_rem_lun_blocked)
// Set-only actions: no FC echo, ICMP echo or SCSI command is issued.
SND_NOT_YET(snd_issue_fc_echo)
SND_NOT_YET(snd_issue_icmp_echo)
SND_NOT_YET(snd_issue_test_unit_rdy)
SND_NOT_YET(snd_issue_inquiry_op)
SND_NOT_YET(snd_issue_read_cap_op)
// clang-format on

// ---- target information: target id and blocking, get and set ----

namespace {

// Room of the value of a target information set: what fits before the request's fields.
constexpr size_t TGT_VALUE_ROOM = 7;

// The value part of the request text: after the node and remote node WWNs, either empty
// or the blank and a value. Carries a value only when it holds more than one character;
// the blocking "not blocked" (2) goes to the driver as 0.
int tgt_info_value(snd_fill& f) {
  const char* rest = fc_oidNshift(f.text, 2);
  if (strlen(rest) <= 1) return 0;
  const char* value = rest + 1;
  if (strlen(value) > TGT_VALUE_ROOM) {
    error_text(f.text, fc_room(f.text), "value too long");
    return 1;
  }
  uint32_t v = static_cast<uint32_t>(strtoul(value, nullptr, 10));
  uint32_t code = fm_find(f.def->request) != nullptr ? f.def->request : 0;
  if (code == ZUL_SET_REMNODE_BLOCKED && v == 2) v = 0;
  fm_put_u32(f.data, *fm_req_field(*f.def, FR_NEW_VALUE), v);
  debug_print(DBG_FCSET, "snd_remnode_tgt_info called.  key = %d   setting tgt_info = %d\n",
              static_cast<int>(code), static_cast<int>(v));
  return 0;
}

}  // namespace

int snd_remnode_tgt_info(int sock, char* text, const snd_sw_entry* entry, int) {
  const snd_msg_row row = {entry->arg, {{0, FR_NODE_WWN}, {1, FR_REMOTE_WWN}}};
  return snd_request(sock, text, entry, row, tgt_info_value);
}
