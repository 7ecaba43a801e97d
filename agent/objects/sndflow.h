// The common flow of every driver-backed object handler, as one piece of code:
// session check, message allocation, filling a catalogue request from the index
// components (and the FCSET value), the rendezvous with the handler's own text as the
// reply buffer, the expected confirmation armed, send by destination, wait (at most
// 2000 ms), reply. Group handlers describe their objects as snd_msg_row data and call
// snd_request; handlers that need two exchanges (node metrics) use the pieces below it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fcmsg/fcmsg.h"

struct snd_sw_entry;

// Where a key of a request comes from.
constexpr uint8_t SND_VALUE = 0xFF;  // the FCSET value: first component after the blank

// One key: the index component number comp (0 = first) or SND_VALUE fills the catalogue
// field of the request with the given role. The field's kind says how the text is read:
// FM_WWN 16 hex digits (wwn_hex2raw), FM_U32 decimal number, FM_TEXT the text itself.
// A component longer than its room (sndrow.h) gets the invalid-length reply; a missing
// FCSET value reads as 0 (numbers) or as 16 zero digits (WWNs).
struct snd_key {
  uint8_t comp;
  fm_role role;
};

// A driver-backed object: its catalogue request and up to three keys (role FR_NONE ends
// them). The FCPH code field and the request id (Request_id, then + 1) are filled by the
// flow wherever the catalogue row has them. The destination comes from the catalogue row:
// its fixed name; for FM_DEST_SIF_N "/pvd/fcp0.sif" with the digit of the FR_ADAPTER_INDEX
// key; for FM_DEST_ADAPTER the text of index component dest_comp (an adapter name).
// trace, when not null, is printed to standard output under debug bit trace_bit right
// before the send (for instance "FCPH_GET_NODE_PORT_CT_REQ msg called\n").
struct snd_msg_row {
  uint32_t request;
  snd_key keys[3];
  uint8_t dest_comp = 0;
  const char* trace = nullptr;
  uint32_t trace_bit = 0;
};

// What a fill hook sees: the request being built, its catalogue row, the handler's text
// and row, and the destination name (may be changed, at most 63 characters).
struct snd_fill {
  uint8_t* data;  // zero-filled data area of def->size bytes
  const fm_msg_def* def;
  char* text;  // the handler's index text (also the reply buffer)
  const snd_sw_entry* entry;
  char dest[64];
};
// Runs after the keys are filled. Return 0 to send; nonzero to give the request up and
// reply with text as the hook left it (for instance "Error: " and a short reason).
typedef int (*snd_fill_hook)(snd_fill& f);

// The whole common flow for one object. Replies "Error: Driver not opened" when the
// session is not open, "Error: message allocation failed" when no message can be had,
// fc_badOIDlen(text) for a key component that is too long; otherwise the value text that
// the reply handler delivered, its error text, or "Error: driver timeout". A set leaves
// text as the client sent it (its confirmation writes nothing). Returns fc_reply's result.
int snd_request(int sock, char* text, const snd_sw_entry* entry, const snd_msg_row& row,
                snd_fill_hook hook = nullptr);

// ---- pieces of the flow ----

// Reply "Error: Driver not opened" / "Error: message allocation failed" over text.
int snd_reply_not_opened(int sock, char* text);
int snd_reply_alloc_failed(int sock, char* text);

// Data area of a new zero-filled message of size bytes (catalogue size), or null.
uint8_t* snd_alloc(uint32_t size);
// Gives up a message that was allocated but not sent.
void snd_discard(uint8_t* data);
// The current Request_id, then Request_id + 1.
uint32_t snd_next_request_id();

// One transaction with a filled request: takes the rendezvous, names reply (reply_size
// bytes) as the reply buffer and writes preset into it when not null, arms the expected
// confirmation (the catalogue answer of request; for ZUL_FCP also its object id), sends
// data to dest with the number request and waits for the confirmation or the time-out.
// Afterwards reply holds the value text, an error text, the preset/unchanged text after a
// set confirmation, or "Error: driver timeout". The message belongs to the library as soon
// as this is called, whatever happens.
void snd_exchange(const char* dest, uint32_t request, uint8_t* data, char* reply, size_t reply_size,
                  const char* preset = nullptr);

// Generic FCP object handlers (rows whose arg is an FCP object id).
int snd_get_fcp_msg(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcp_msg(int sock, char* text, const snd_sw_entry* entry, int flags);
