// The object tables of FCGET and FCSET, one row per managed object, and the lookup that
// finds a row by its OID suffix and checks the number of index components. The row and
// the handler contract are in sndrow.h.
#pragma once

#include "agent/objects/sndrow.h"

// snd_getsw: 156 rows; snd_setsw: 35 rows; each ended by a row whose oid is null.
extern const snd_sw_entry snd_getsw[];
extern const snd_sw_entry snd_setsw[];
constexpr int SND_GETSW_ROWS = 156;
constexpr int SND_SETSW_ROWS = 35;

// Opens the driver session when it is not open, finds the row of oid (the OID text
// after the verb) under prefix in table and runs its handler; the error replies for no
// row and a wrong index count. Returns the handler's or the error reply's result.
int snd_oid(int sock, char* oid, const char* prefix, const snd_sw_entry* table);
