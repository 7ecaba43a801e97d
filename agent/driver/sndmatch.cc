// The identity of a driver request in its answer: which bytes of the request come back,
// and their comparison.
#include "agent/driver/sndmatch.h"

#include <cstring>

namespace {

// True when an answer field of def writes the byte at offset (an echo of the request,
// such as the adapter item, leaves it as it was sent).
bool answer_writes(const fm_msg_def& def, size_t offset) {
  for (const fm_field& a : def.ans) {
    if (a.role == FR_NONE || a.role == FR_ITEM_ECHO) continue;
    if (offset >= a.offset && offset < size_t(a.offset) + a.size) return true;
  }
  return false;
}

void add(snd_ident_spans& s, size_t offset, size_t size) {
  if (size == 0 || s.n == SND_IDENT_SPANS) return;
  s.span[s.n++] = {static_cast<uint16_t>(offset), static_cast<uint16_t>(size)};
}

// The runs of the field that the answer leaves as they were sent.
void add_kept(snd_ident_spans& s, const fm_msg_def& def, const fm_field& f) {
  size_t run = f.offset;
  for (size_t b = f.offset; b < size_t(f.offset) + f.size; ++b) {
    if (!answer_writes(def, b)) continue;
    add(s, run, b - run);
    run = b + 1;
  }
  add(s, run, size_t(f.offset) + f.size - run);
}

}  // namespace

snd_ident_spans snd_ident_of(const fm_msg_def& def) {
  snd_ident_spans s{{}, 0};
  if (def.family == FM_FCP) {
    add(s, offsetof(zul_msg, req_id), sizeof(zul_msg::req_id));
    return s;
  }
  if (const fm_field* id = fm_req_field(def, FR_REQ_ID)) {
    add(s, id->offset, id->size);
    return s;
  }
  for (const fm_field& f : def.req)
    if (f.role != FR_NONE) add_kept(s, def, f);
  return s;
}

void snd_ident::take(const fm_msg_def* def, const uint8_t* request, size_t size) {
  spans_.n = 0;
  if (def == nullptr || request == nullptr) return;
  snd_ident_spans all = snd_ident_of(*def);
  size_t used = 0;
  for (int i = 0; i < all.n; ++i) {
    const snd_span& sp = all.span[i];
    if (size_t(sp.offset) + sp.size > size || used + sp.size > MAX_BYTES) continue;
    memcpy(bytes_ + used, request + sp.offset, sp.size);
    used += sp.size;
    spans_.span[spans_.n++] = sp;
  }
}

// True when the run of size bytes at p is all zero.
static bool all_zero(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool snd_ident::matches(const uint8_t* answer, size_t length) const {
  size_t used = 0;
  for (int i = 0; i < spans_.n; ++i) {
    const snd_span& sp = spans_.span[i];
    const uint8_t* sent = bytes_ + used;
    used += sp.size;
    if (answer == nullptr || size_t(sp.offset) + sp.size > length) continue;
    const uint8_t* back = answer + sp.offset;
    if (all_zero(back, sp.size)) continue;  // not echoed
    if (memcmp(back, sent, sp.size) != 0) return false;
  }
  return true;
}

// The request fields that name the object (not the id, not the repeated number).
static bool names_object(const fm_field& f) {
  return f.role != FR_NONE && f.role != FR_CODE && f.role != FR_REQ_ID;
}

bool snd_ident_ambiguous(const fm_msg_def& def) {
  if (def.family == FM_FCP || def.family == FM_EVENT || fm_req_field(def, FR_REQ_ID)) return false;
  if (def.dest_kind == FM_DEST_ADAPTER) return true;
  snd_ident_spans s = snd_ident_of(def);
  size_t kept = 0, keys = 0;
  for (int i = 0; i < s.n; ++i) kept += s.span[i].size;
  for (const fm_field& f : def.req)
    if (f.role != FR_NONE) keys += f.size;
  return kept < keys;
}

std::string snd_object_of(const fm_msg_def& def, const char* dest, const uint8_t* request,
                          size_t size) {
  std::string object = dest != nullptr ? dest : "";
  object.push_back('\0');
  for (const fm_field& f : def.req) {
    if (!names_object(f) || request == nullptr || size_t(f.offset) + f.size > size) continue;
    object.append(reinterpret_cast<const char*>(request + f.offset), f.size);
  }
  return object;
}
