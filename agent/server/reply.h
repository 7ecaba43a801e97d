// Error replies: every request that fails answers "Error: " and a short reason. The
// reason is composed printf-style into the reply buffer, always bounded and terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr const char* ERROR_PREFIX = "Error: ";

// "Error: " and the formatted reason at dest (size bytes; cut to fit). Returns the
// length written (less than size; 0 when size is 0).
[[gnu::format(printf, 3, 4)]] int error_text(char* dest, size_t size, const char* format, ...);
int verror_text(char* dest, size_t size, const char* format, va_list args);
