// Small utilities every part of the agent uses: time stamps, the millisecond
// clock, the tokenizer and the hex dump.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int OURTIME_LEN = 20;  // "Mar 21 15:57:17 2001"

// Time stamp of now; the text is per thread and valid until the thread's next call.
const char* ourtime();
// Time stamp of t into dest (at least 21 bytes); returns dest.
char* ourtime_r(time_t t, char* dest);

// Milliseconds since starttime.
int64_t elapsedmillitime();

// Splits text in place at any of seps; double quotes group. Returns the count.
int string2toks(char* text, const char* seps, char** toks, int max);
// string2toks with the standard separators " ,;|\t\r\n".
int buf2toks(char* text, char** toks, int max);

// Debug dump of count bytes to standard output.
void hexdump(const void* bytes, int count);
