// The activity log and the error reports written to it.
#pragma once

#include <atomic>
#include <cstdint>

// Written at open and at halt, read by every thread that logs.
extern std::atomic<int> logfd;

int log_open(const char* first_line);
void log_close();
// Request line: time stamp, peer of sock, " - ", text.
void log_append(int sock, const char* text);
int log_timed(const char* text);
int log_wrbuf(const char* text);

// "%s Error %d: %s\n" with the system error: printed and written to the activity log.
void plogerror(const char* text);
// plogerror, then exit with status 1.
[[noreturn]] void serror(const char* text);
// serror of a formatted text (cut at 319 characters); errno is that of the caller.
[[noreturn, gnu::format(printf, 1, 2)]] void serrorf(const char* format, ...);
// For a failure without a system error: prints "\n%s\n", writes it to the activity
// log and exits with status 1.
[[noreturn]] void sfatal(const char* text);
