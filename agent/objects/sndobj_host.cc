// Host and adapter objects: the agent's revision texts (1), the host it runs on (2), the
// adapter count and names (3.1, 3.2), and per adapter its port count, bus type, bus
// location, model (3.3) and port WWN (3.4). Host texts come from the system, adapter
// data from the driver's agent component and from each adapter's own component, which
// bears the adapter's name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/driver/fcvalue.h"
#include "agent/driver/sndreply.h"
#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndhost.h"
#include "agent/objects/sndobj.h"
#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "agent/server/process.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

namespace {

// The version of the object tree.
constexpr const char* MIB_VERSION = "Nimbrel 2.0";

// The item goes where a request number would; Request_id is not used.
template <uint32_t Which>
int adapt_info_item(snd_fill& f) {
  fm_put_u32(f.data, *fm_req_field(*f.def, FR_ITEM), Which);
  if (debug_on(DBG_SESSION)) {
    printf("snd_get_adapt_info: adapt_name = %s\n", f.dest);
    printf("snd_get_adapt_info: hpd_info_msg->req_id = %d\n", static_cast<int>(Which));
  }
  return 0;
}

int adapt_port_trace(snd_fill& f) {
  debug_print(DBG_SESSION, "snd_get_adapt_port: adapt_name = %s\n", f.dest);
  return 0;
}

// Room of the FCP manual id value: a signed 32-bit decimal.
constexpr size_t MANUAL_ID_ROOM = 11;

// The FCP manual id set reads everything after the blank as a decimal integer.
int manual_id_value(snd_fill& f) {
  if (strlen(f.text) > MANUAL_ID_ROOM + 1) {
    error_text(f.text, fc_room(f.text), "value too long");
    return 1;
  }
  // strtol: leading blanks, an optional sign, the digits; none give 0. The 32 bits of
  // the number are sent (atoi's overflow would be undefined).
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(strtol(f.text, nullptr, 10)));
  fm_put_u32(f.data, *fm_req_field(*f.def, FR_NEW_VALUE), static_cast<uint32_t>(v));
  debug_print(DBG_FCSET, "AUTO_ASSIGN_SCSI_ID msg called.  fcp_manual_id = %d\n", v);
  return 0;
}

}  // namespace

// clang-format off
SND_ROW(snd_get_fcp_manual_id, {ZUL_GET_FCP_MANUAL_ID, {}})
SND_ROW(snd_get_adapt_cnt,     {ZUL_GET_ADAPTER_COUNT, {}, 0, "sending ZUL_GET_ADAPTER_COUNT msg\n", DBG_SESSION})
SND_ROW(snd_get_adapt_name,    {ZUL_GET_ADAPTER_NAME,  {{0, FR_ADAPTER_INDEX}}, 0, "sending ZUL_GET_ADAPTER_NAME msg\n", DBG_SESSION})
// The adapter port WWN goes to the adapter's own component, named by the first index
// component. The port number is required by the table but not sent: the adapter answers for its port.
SND_ROW_HOOK(snd_get_adapt_port,    adapt_port_trace,                  {HPD_HMK_ADAPTER_PORTWWN, {}, 0})
SND_ROW_HOOK(snd_set_fcp_manual_id, manual_id_value,                   {ZUL_SET_FCP_MANUAL_ID, {}})

SND_FIXED(snd_fcsub_rev,   rev)
SND_FIXED(snd_get_zul_ver, rev)
SND_FIXED(snd_get_mib_ver, MIB_VERSION)

SND_NOT_YET(snd_drv_rev)
SND_NOT_YET(snd_get_hostname)
SND_NOT_YET(snd_get_ipaddr)
SND_NOT_YET(snd_get_mgmtport)
SND_NOT_YET(snd_get_log_level)
SND_NOT_YET(snd_get_new_state)
SND_NOT_YET(snd_set_mgmtport)
SND_NOT_YET(snd_set_log_level)
SND_NOT_YET(snd_set_new_state)
// clang-format on

// ---- adapter information: port count, bus type and model from the adapter itself ----

// The adapter's own component (named by the first index component) answers the item
// which: 1 port count, 2 bus type, 3 model.
int snd_get_adapt_info(int sock, char* text, uint32_t which) {
  static constexpr snd_msg_row row = {HPD_HMK_ADAPTER_INFO, {}, 0};
  static constexpr snd_fill_hook items[] = {nullptr, adapt_info_item<ADAPT_PORT_COUNT>,
                                            adapt_info_item<ADAPT_BUS_NAME>,
                                            adapt_info_item<ADAPT_MODEL>};
  // Another item goes out as 0, which no adapter answers: the request times out.
  return snd_request(sock, text, nullptr, row, which <= ADAPT_MODEL ? items[which] : nullptr);
}

int snd_get_adaptport_cnt(int sock, char* text, const snd_sw_entry*, int) {
  return snd_get_adapt_info(sock, text, ADAPT_PORT_COUNT);
}
int snd_get_bus_type(int sock, char* text, const snd_sw_entry*, int) {
  return snd_get_adapt_info(sock, text, ADAPT_BUS_NAME);
}
int snd_get_adaptmodel(int sock, char* text, const snd_sw_entry*, int) {
  return snd_get_adapt_info(sock, text, ADAPT_MODEL);
}

// ---- host texts ----

namespace {

// Composes a host text at the reply position and sends it.
int host_text(int sock, char* text, void (*compose)(char*, host_info_fn)) {
  char out[HOST_TEXT_ROOM];
  compose(out, snd_sysinfo);
  return snd_reply_text(sock, text, out);
}

}  // namespace

int get_vendor(int sock, char* text) {
  return host_text(sock, text, host_vendor_text);
}
int get_host_os(int sock, char* text) {
  return host_text(sock, text, host_os_text);
}
int get_processor(int sock, char* text) {
  return host_text(sock, text, host_processor_text);
}
int get_tgt_desc(int sock, char* text) {
  return host_text(sock, text, host_platform_text);
}
int get_proc_cnt(int sock, char* text) {
  int32_t n = static_cast<int32_t>(snd_nprocessors());
  fc_typ2str(text, fc_room(text), &n, sizeof n, 1, FCT_INT);
  return fc_reply(sock, text);
}

int snd_get_vendor(int sock, char* text, const snd_sw_entry*, int) {
  return get_vendor(sock, text);
}
int snd_get_hostos(int sock, char* text, const snd_sw_entry*, int) {
  return get_host_os(sock, text);
}
int snd_get_processor(int sock, char* text, const snd_sw_entry*, int) {
  return get_processor(sock, text);
}
int snd_get_tgt_desc(int sock, char* text, const snd_sw_entry*, int) {
  return get_tgt_desc(sock, text);
}
int snd_get_proc_cnt(int sock, char* text, const snd_sw_entry*, int) {
  return get_proc_cnt(sock, text);
}

int snd_get_tick_cnt(int sock, char* text, const snd_sw_entry*, int) {
  snprintf(text, fc_room(text), "%u", static_cast<unsigned>(elapsedmillitime()));
  return fc_reply(sock, text);
}

// ---- bus location, made from the adapter name ----

// Rewrites the adapter name at text into "Bus B, Slot S": B follows the first "@" up to
// its first ","; S follows that "," up to a "/". Parts that are not there read "?".
char* get_bus_location(char* text) {
  char name[SND_ROOM_ADAPTER + 1];
  fc_oidNcpy(text, name, 1, sizeof name);
  const char* bus = strchr(name, '@');
  size_t room = fc_room(text);
  if (bus == nullptr) {
    snprintf(text, room, "Bus ?, Slot ?");
    return text;
  }
  bus++;
  char* comma = strchr(const_cast<char*>(bus), ',');
  if (comma == nullptr) {
    snprintf(text, room, "Bus %s, Slot ?", bus);
    return text;
  }
  *comma = '\0';
  char* slot = comma + 1;
  slot[strcspn(slot, "/")] = '\0';
  snprintf(text, room, "Bus %s, Slot %s", bus, slot);
  return text;
}

int snd_get_bus_loc(int sock, char* text, const snd_sw_entry*, int) {
  if (fc_complen(text) > static_cast<size_t>(SND_ROOM_ADAPTER)) return fc_badOIDlen(sock, text);
  return fc_reply(sock, get_bus_location(text));
}
