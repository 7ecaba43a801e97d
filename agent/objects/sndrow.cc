// The reading of index components and the index extraction of the object tables' rows.
#include "agent/objects/sndrow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/server/flags.h"
#include "fcmsg/fcmsg.h"

void snd_row_rule_broken() {
  fprintf(stderr, "object table row: index kinds must end in one blank\n");
  abort();
}

static void trace_wwn(const char* buf, const char* what, const char* comp, const uint8_t* raw) {
  printf("%s = %.*s\n", buf, (int)fc_complen(comp), comp);
  printf("zul_msg->%s.raw = %X %X %X %X %X %X %X %X\n", what, raw[0], raw[1], raw[2], raw[3],
         raw[4], raw[5], raw[6], raw[7]);
}

bool snd_comp_wwn(const char* comp, uint8_t raw[8]) {
  if (fc_complen(comp) > SND_ROOM_WWN) return false;
  wwn_hex2raw(comp, raw);
  return true;
}

bool snd_comp_number(const char* comp, uint32_t* value) {
  size_t len = fc_complen(comp);
  if (len > SND_ROOM_NUMBER) return false;
  char num[SND_ROOM_NUMBER + 1];
  memcpy(num, comp, len);
  num[len] = '\0';
  *value = static_cast<uint32_t>(strtoul(num, nullptr, 10));
  return true;
}

bool snd_comp_name(const char* comp, char* out, size_t room) {
  size_t len = fc_complen(comp);
  if (len > SND_ROOM_ADAPTER || len + 1 > room) return false;
  memcpy(out, comp, len);
  out[len] = '\0';
  return true;
}

int extract_indexes(const char* text, zul_msg* request, const snd_sw_entry* entry) {
  if (fc_oidlen(text) < entry->index_cnt) return -1;
  for (int i = 0; i < entry->index_cnt && i < 4; ++i) {
    const char* comp = fc_oidNshift(text, i);
    bool trace = debug_on(DBG_FCGET);
    switch (entry->index_kinds[i]) {
      case SND_KIND_ADAPTER:
        if (!snd_comp_name(comp, request->adapter_name, sizeof request->adapter_name)) return -1;
        break;
      case SND_KIND_INDEX:
        if (!snd_comp_number(comp, &request->index)) return -1;
        if (trace)
          printf("index_buf = %.*s\nzul_msg->index = 0x%X\n", static_cast<int>(fc_complen(comp)),
                 comp, request->index);
        break;
      case SND_KIND_NODE:
        if (!snd_comp_wwn(comp, request->node_wwn)) return -1;
        if (trace) trace_wwn("node_wwn_buf", "node_wwn", comp, request->node_wwn);
        break;
      case SND_KIND_PORT:
        if (!snd_comp_wwn(comp, request->port_wwn)) return -1;
        break;
      case SND_KIND_REMOTE:
        if (!snd_comp_wwn(comp, request->remote_node_wwn)) return -1;
        if (trace) trace_wwn("rem_node_wwn_buf", "remote_node_wwn", comp, request->remote_node_wwn);
        break;
      default:
        return -1;
    }
  }
  return 0;
}
