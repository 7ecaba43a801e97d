// What identifies a driver request in its answer. The driver answers in the request's
// layout, so the bytes of the request that no answer field overwrites come back as they
// were sent: the request id where the message carries one (agent, adapter and FCP object
// messages), else the request's keys (the WWNs and numbers it names). The expected-
// confirmation check compares them, so that the late answer of an earlier request with
// the same message number is never taken for the answer of the request that waits.
// A driver that builds its answers afresh echoes nothing (ids and keys zero, or an answer
// that ends before them): such an answer carries no identity and is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fcmsg/fcmsg.h"

// One run of bytes of a data area.
struct snd_span {
  uint16_t offset;
  uint16_t size;
};

// A request's identifying runs; n 0 when its answer carries nothing that tells two
// requests of that message apart (README.md, "Driver session", lists them).
constexpr int SND_IDENT_SPANS = 8;
struct snd_ident_spans {
  snd_span span[SND_IDENT_SPANS];
  int n;
};

// The identifying runs of the catalogue row def: the request id field (for ZUL_FCP the
// record's req_id), else every request field less the bytes that an answer field other
// than an echo overwrites.
snd_ident_spans snd_ident_of(const fm_msg_def& def);

// True when the answers of row def cannot tell two requests about different objects apart:
// no request id, and the answer carries back less than the keys (or the object is the
// adapter the request goes to, which no answer names).
bool snd_ident_ambiguous(const fm_msg_def& def);

// What one request is about: its destination and the bytes of its keys (the request id and
// the repeated message number left out). Equal texts: the same object.
std::string snd_object_of(const fm_msg_def& def, const char* dest, const uint8_t* request,
                          size_t size);

// The identity of one request: its runs and the bytes it sent in them.
class snd_ident {
 public:
  // Takes the identity of the request data (size bytes) of row def; def null, or runs
  // that the data does not hold, leave nothing to compare.
  void take(const fm_msg_def* def, const uint8_t* request, size_t size);
  void clear() { spans_.n = 0; }
  // False only when the answer (length bytes) carries an identifying run back changed: a
  // run that the answer does not reach, or that comes back all zero, was not echoed and
  // is not compared. Always true when there is nothing to compare.
  bool matches(const uint8_t* answer, size_t length) const;

 private:
  static constexpr size_t MAX_BYTES = 64;
  snd_ident_spans spans_{{}, 0};
  uint8_t bytes_[MAX_BYTES] = {};
};
