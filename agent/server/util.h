// Small utilities every part of the agent uses: time stamps, the millisecond
// clock, error reports, the tokenizer, the hex dump and sends without SIGPIPE.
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

// "%s Error %d: %s\n" with the system error: printed and written to the activity log.
void plogerror(const char* text);
// plogerror, then exit with status 1.
[[noreturn]] void serror(const char* text);
// serror of a formatted text (cut at 319 characters); errno is that of the caller.
[[noreturn, gnu::format(printf, 1, 2)]] void serrorf(const char* format, ...);

// Splits text in place at any of seps; double quotes group. Returns the count.
int string2toks(char* text, const char* seps, char** toks, int max);
// string2toks with the standard separators " ,;|\t\r\n".
int buf2toks(char* text, char** toks, int max);

// Debug dump of count bytes to standard output.
void hexdump(const void* bytes, int count);

// send() that never raises SIGPIPE. The request server routes the sends to the
// connections of its loop (util_send_route): there the bytes are queued behind what the
// connection still holds, tried at once when it holds nothing, and the count is
// reported; the loop hands them to the socket as it takes them. -1 (with errno) only
// when the connection has already failed.
ssize_t util_send(int sock, const void* bytes, size_t count);

// While one lives, what its thread sends to its socket with util_send is appended to its
// text instead of being sent (the many-objects request composes its reply from the replies
// each object's handler sends). One at a time per thread.
class util_capture {
 public:
  util_capture(int sock, std::string& text);
  ~util_capture();
  util_capture(const util_capture&) = delete;
  util_capture& operator=(const util_capture&) = delete;
};

// Takes a send to sock when sock is a connection of the request server's loop:
// true with *result set, or false to leave it to a plain send.
typedef bool (*util_route_t)(int sock, const void* bytes, size_t count, ssize_t* result);
void util_send_route(util_route_t route);

// For a failure without a system error: prints "\n%s\n", writes it to the activity
// log and exits with status 1.
[[noreturn]] void sfatal(const char* text);
