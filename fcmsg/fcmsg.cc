// Names of message numbers for traces.
#include "fcmsg/fcmsg.h"

#include <cstdio>

#include "fcmsg/fcmsg_trace.h"

const char* fm_trace_name(uint32_t num, char* buf, size_t len) {
  if (const char* n = fm_name(num)) return n;
  std::snprintf(buf, len, "0x%08X", num);
  return buf;
}
