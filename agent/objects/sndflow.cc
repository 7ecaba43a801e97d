// The common flow of the driver-backed object handlers, and the generic FCP object
// handler built on it.
#include "agent/objects/sndflow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/driver/sndsession.h"
#include "agent/driver/sndwait.h"
#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndrow.h"
#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "imsg_lib/imsg_lib.h"

int snd_reply_not_opened(int sock, char* text) {
  return fc_error_reply(sock, text, "Driver not opened");
}

int snd_reply_alloc_failed(int sock, char* text) {
  return fc_error_reply(sock, text, "message allocation failed");
}

uint8_t* snd_alloc(uint32_t size) {
  return static_cast<uint8_t*>(i_msg_alloc(size, size, 0));
}

void snd_discard(uint8_t* data) {
  if (data != nullptr) i_msg_free(i_msg_header(data));
}

uint32_t snd_next_request_id() {
  return Request_id++;
}

// Top byte of the port and node layer's message numbers: its answers follow their request.
static constexpr uint32_t FCPH_FAMILY = 0x15;

// The answer number of a request; for a number the catalogue lacks, by its family.
static uint32_t snd_answer_of(uint32_t request) {
  if (const fm_msg_def* def = fm_find(request)) return def->answer;
  return (request >> 24) == FCPH_FAMILY ? request + 1 : request | FM_ANSWER_BIT;
}

void snd_exchange(const char* dest, uint32_t request, uint8_t* data, char* reply, size_t reply_size,
                  const char* preset) {
  // Armed before the transaction opens, so that no earlier transaction's late
  // confirmation can be taken for this one's: the answer must carry back what identifies
  // this request (its request id, else its keys). A request whose answer could be taken
  // for an earlier one's waits here while that answer is still owed.
  set_expected_resp(snd_answer_of(request), data, i_msg_header(data)->data_length, dest);
  prepare_for_wait(reply, reply_size, preset);
  i_send_msg_by_name(dest, kavond_handle, request, data);
  wait_on_send(reply);
}

// The text of one key: an index component, or the FCSET value's first component.
static const char* snd_key_text(const char* text, uint8_t comp) {
  if (comp != SND_VALUE) return fc_oidNshift(text, comp);
  const char* blank = strchr(text, ' ');
  return blank ? blank + 1 : "";
}

// Fills one key; false when its text is longer than the field's room.
static bool snd_put_key(uint8_t* data, const fm_field& f, const char* src) {
  switch (f.kind) {
    case FM_WWN: {
      uint8_t raw[8];
      if (!snd_comp_wwn(src, raw)) return false;
      fm_put_bytes(data, f, raw);
      return true;
    }
    case FM_U32:
    case FM_BYTE: {
      uint32_t v;
      if (!snd_comp_number(src, &v)) return false;
      if (f.kind == FM_BYTE)
        data[f.offset] = static_cast<uint8_t>(v);
      else
        fm_put_u32(data, f, v);
      return true;
    }
    case FM_U64:  // answers only: no request key is 64 bits wide
      return false;
    case FM_TEXT: {
      char name[SND_ROOM_ADAPTER + 1];
      if (!snd_comp_name(src, name, f.size < sizeof name ? f.size : sizeof name)) return false;
      fm_put_text(data, f, name);
      return true;
    }
  }
  return false;
}

int snd_request(int sock, char* text, const snd_sw_entry* entry, const snd_msg_row& row,
                snd_fill_hook hook) {
  if (!snd_opened) return snd_reply_not_opened(sock, text);
  const fm_msg_def* def = fm_find(row.request);
  if (def == nullptr || def->request != row.request) {
    return fc_error_reply(sock, text, "no such driver request 0x%X", row.request);
  }
  snd_fill f{nullptr, def, text, entry, {}};
  if (def->dest_kind == FM_DEST_ADAPTER) {
    if (!snd_comp_name(fc_oidNshift(text, row.dest_comp), f.dest, sizeof f.dest))
      return fc_badOIDlen(sock, text);
  } else {
    snprintf(f.dest, sizeof f.dest, "%s", def->dest ? def->dest : "");
  }
  f.data = snd_alloc(def->size);
  if (f.data == nullptr) return snd_reply_alloc_failed(sock, text);
  if (const fm_field* code = fm_req_field(*def, FR_CODE)) fm_put_u32(f.data, *code, row.request);
  if (const fm_field* id = fm_req_field(*def, FR_REQ_ID))
    fm_put_u32(f.data, *id, snd_next_request_id());
  for (const snd_key& key : row.keys) {
    if (key.role == FR_NONE) break;
    const fm_field* field = fm_req_field(*def, key.role);
    if (field == nullptr) continue;
    if (!snd_put_key(f.data, *field, snd_key_text(text, key.comp))) {
      snd_discard(f.data);
      if (key.comp == SND_VALUE) {
        return fc_error_reply(sock, text, "value too long");
      }
      return fc_badOIDlen(sock, text);
    }
    if (key.role == FR_ADAPTER_INDEX && def->dest_kind == FM_DEST_SIF_N)
      fm_sif_dest(fm_get_u32(f.data, *field), f.dest, sizeof f.dest);
  }
  if (hook != nullptr && hook(f) != 0) {
    snd_discard(f.data);
    return fc_reply(sock, text);
  }
  if (row.trace != nullptr && debug_on(row.trace_bit)) printf("%s", row.trace);
  snd_exchange(f.dest, row.request, f.data, text, fc_room(text));
  return fc_reply(sock, text);
}

// ---- generic FCP object handler ----

static constexpr size_t SND_FCP_SET_ROOM = 7;  // value text before the request id at 12

static uint8_t* snd_fcp_request(int sock, char* text, const snd_sw_entry* entry, uint32_t obj_id,
                                int* result) {
  if (!snd_opened) {
    *result = snd_reply_not_opened(sock, text);
    return nullptr;
  }
  uint8_t* data = snd_alloc(sizeof(zul_msg));
  if (data == nullptr) {
    *result = snd_reply_alloc_failed(sock, text);
    return nullptr;
  }
  zul_msg* m = reinterpret_cast<zul_msg*>(data);
  m->obj_id = obj_id;
  m->obj_type = static_cast<uint32_t>(entry->value_type);
  m->obj_type_cnt = entry->value_size;
  m->req_id = snd_next_request_id();
  if (entry->index_cnt != 0 && extract_indexes(text, m, entry) == -1) {
    snd_discard(data);
    *result = fc_badOIDlen(sock, text);
    return nullptr;
  }
  return data;
}

int snd_get_fcp_msg(int sock, char* text, const snd_sw_entry* entry, int) {
  int result = 0;
  uint8_t* data = snd_fcp_request(sock, text, entry, entry->arg, &result);
  if (data == nullptr) return result;
  // The suffix in the reply buffer tells the reply handler the two description objects apart.
  snd_exchange(FM_DEST_FCP, ZUL_FCP, data, text, fc_room(text), entry->oid);
  return fc_reply(sock, text);
}

int snd_set_fcp_msg(int sock, char* text, const snd_sw_entry* entry, int) {
  int result = 0;
  uint8_t* data = snd_fcp_request(sock, text, entry, entry->arg | FM_SET_BIT, &result);
  if (data == nullptr) return result;
  const char* value = snd_key_text(text, SND_VALUE);
  size_t len = fc_complen(value);
  if (len > SND_FCP_SET_ROOM) {
    snd_discard(data);
    return fc_error_reply(sock, text, "value longer than %zu characters", SND_FCP_SET_ROOM);
  }
  memcpy(data + FM_ZUL_SET_TEXT, value, len);
  data[FM_ZUL_SET_TEXT + len] = '\0';
  snd_exchange(FM_DEST_FCP, ZUL_FCP, data, text, fc_room(text));
  return fc_reply(sock, text);
}
