// One row of the object tables: the handler contract, the index kinds and the reading
// of index components, and the index extraction into an FCP object request. Below the
// tables (sndtab.h) and the handlers (sndobj.h, sndflow.h) that both use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/objects/fcoid.h"

struct zul_msg;
struct snd_sw_entry;

// Object handler contract: text is the position in the request buffer right after the
// object's suffix and its "." (the index components, then for FCSET the blank and the
// value); without indexes it is the end of the OID (the blank before an FCSET value, or
// the end). flags is always 0. A handler sends exactly one reply with fc_reply and
// returns its result; it may overwrite the request buffer from text on (fc_room(text)
// bytes, fc.h). Handlers never throw.
typedef int (*snd_handler_t)(int sock, char* text, const snd_sw_entry* entry, int flags);

// Index kinds, one letter per component in index order.
constexpr char SND_KIND_ADAPTER = 'A';  // adapter name (no "." or blank, at most 63 chars)
constexpr char SND_KIND_INDEX = 'I';    // number from 0, decimal
constexpr char SND_KIND_NODE = 'N';     // local node WWN, 16 hex digits
constexpr char SND_KIND_PORT = 'P';     // port WWN
constexpr char SND_KIND_REMOTE = 'R';   // remote node WWN
constexpr char SND_KIND_OFFSET = 'O';   // event log offset (read by the event log objects)
constexpr char SND_KIND_SIZE = 'S';     // event log size

// Room for single index components (longer ones get the invalid-length reply).
constexpr int SND_ROOM_NUMBER = 11;
constexpr int SND_ROOM_WWN = 23;
constexpr int SND_ROOM_ADAPTER = 63;

// The reading of one index component (up to ".", blank or end), shared by the index
// extraction below and the common flow's keys. Each is false, writing nothing, when the
// component is longer than its room.
// A WWN: 16 hex digits to 8 raw bytes (wwn_hex2raw).
bool snd_comp_wwn(const char* comp, uint8_t raw[8]);
// A decimal number (no digits: 0).
bool snd_comp_number(const char* comp, uint32_t* value);
// An adapter name, terminated, into out (room bytes: also at most room - 1 characters).
bool snd_comp_name(const char* comp, char* out, size_t room);

// Called for a row that breaks the rules below: in a constant table the table then does
// not compile; a row made at run time stops the program.
[[noreturn]] void snd_row_rule_broken();

// One row of an object table, written {oid, handler, arg, index_kinds, value_type,
// value_size}; the two counts follow from the suffix and the kind letters at compile time.
struct snd_sw_entry {
  const char* oid;  // the suffix, such as "4.13.1.10"; null ends the table
  snd_handler_t handler;
  int32_t oid_len;      // fc_oidlen(oid)
  uint32_t arg;         // FCP object id (generic FCP handler), message code (target info)
  int32_t index_cnt;    // index components that must follow the suffix, 0 to 3
  char index_kinds[5];  // kind letters in index order, then one blank ("NRI ", " ")
  int32_t value_type;   // FCT_* of the value (fcmsg/fcmsg.h)
  uint32_t value_size;  // element count / byte count / maximum text length

  template <size_t N>
  constexpr snd_sw_entry(const char* suffix, snd_handler_t run, uint32_t argument,
                         const char (&kinds)[N], int32_t type, uint32_t size)
      : oid(suffix),
        handler(run),
        oid_len(fc_oidlen(suffix)),
        arg(argument),
        index_cnt(static_cast<int32_t>(N) - 2),
        index_kinds{},
        value_type(type),
        value_size(size) {
    static_assert(N >= 2 && N <= sizeof index_kinds, "zero to three kind letters and a blank");
    if (kinds[N - 2] != ' ') snd_row_rule_broken();
    for (size_t i = 0; i < N; ++i) index_kinds[i] = kinds[i];
  }
  // The row that ends a table.
  constexpr snd_sw_entry()
      : oid(nullptr),
        handler(nullptr),
        oid_len(0),
        arg(0),
        index_cnt(0),
        index_kinds{},
        value_type(0),
        value_size(0) {}
};

// Fills the index fields of a ZUL_FCP request from the index components of text by the
// row's kinds. 0, or -1 for an unknown kind letter, a missing component or a component
// longer than its room (callers answer fc_badOIDlen(sock, text)).
int extract_indexes(const char* text, zul_msg* request, const snd_sw_entry* entry);
