// Value texts: a raw driver value becomes the reply text of its object, by the value
// type of the object's row (FCT_*): numbers joined by ":", bytes in hex, or characters.
#include "agent/driver/fcvalue.h"

#include <cstdio>
#include <cstring>

#include "agent/server/reply.h"

// Appends one formatted element; keeps out terminated and bounded.
// Elements of 8 bytes go to their format whole, the others as 32-bit words.
static void append(char* out, size_t out_size, size_t& len, const char* fmt, uint64_t v, bool wide,
                   bool sep) {
  if (len + 1 >= out_size) return;
  int n = wide ? snprintf(out + len, out_size - len, fmt, static_cast<unsigned long long>(v))
               : snprintf(out + len, out_size - len, fmt, static_cast<uint32_t>(v));
  if (n < 0) return;
  len += static_cast<size_t>(n) < out_size - len ? static_cast<size_t>(n) : out_size - len - 1;
  if (sep && len + 1 < out_size) {
    out[len++] = ':';
    out[len] = '\0';
  }
}

void fc_typ2str(char* out, size_t out_size, const void* raw, size_t raw_size, uint32_t count,
                int32_t type) {
  if (out == nullptr || out_size == 0) return;
  out[0] = '\0';
  const uint8_t* bytes = static_cast<const uint8_t*>(raw);
  if (bytes == nullptr) raw_size = 0;
  int form = type & 0xF;
  if (form == FCT_STRING) {
    size_t n = count < raw_size ? count : raw_size;
    if (n > out_size - 1) n = out_size - 1;
    size_t i = 0;
    for (; i < n && bytes[i] != '\0'; ++i) out[i] = static_cast<char>(bytes[i]);
    // The text ends at the count-th position at the latest.
    size_t end = count < out_size - 1 ? count : out_size - 1;
    memset(out + i, 0, end + 1 - i);
    return;
  }
  size_t width;
  const char* fmt;
  switch (form) {
    case FCT_OCTETS:
      width = 1;
      fmt = "%02X";
      break;
    case FCT_INT:
      width = 4;
      fmt = "%d";
      break;
    case FCT_UINT:
      width = 4;
      fmt = "%u";
      break;
    case FCT_UINT8:
      width = 1;
      fmt = "%u";
      break;
    case FCT_UINT16:
      width = 2;
      fmt = "%u";
      break;
    case FCT_HEX32:
      width = 4;
      fmt = "%08X";
      break;
    case FCT_HEX24:
      width = 4;
      fmt = "%06X";
      break;
    case FCT_UINT64:
      width = 8;
      fmt = "%llu";
      break;
    default:
      error_text(out, out_size, "Unknown oid->type %d", type);
      return;
  }
  size_t len = 0;
  size_t avail = raw_size / width;
  size_t n = count < avail ? count : avail;
  bool sep = form != FCT_OCTETS;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes + i * width;
    uint64_t v = 0;
    if (width == 1) {
      v = p[0];
    } else if (width == 2) {
      uint16_t h;
      memcpy(&h, p, 2);
      v = h;
    } else if (width == 4) {
      uint32_t w;
      memcpy(&w, p, 4);
      v = w;
    } else {
      memcpy(&v, p, 8);
    }
    append(out, out_size, len, fmt, v, width == 8, sep && i + 1 < n);
  }
}
