// The clients' number readers: the whole-token check of typed numbers and the
// lenient reading of the agent's count replies.
#include "client/number_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool wholeNumber(const char* text, long long* value) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 0);
  if (*end != '\0') return false;
  if (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX)) v = LLONG_MAX;
  *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

unsigned long long replyCount(const char* reply) {
  const char* p = reply;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '-') return 0;
  errno = 0;
  unsigned long long v = strtoull(p, nullptr, 0);
  return errno == ERANGE ? ULLONG_MAX : v;
}
