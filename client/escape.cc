// The one escaping routine of the clients' terminal output.
#include "client/escape.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace kavclient {

namespace {

constexpr unsigned char kDel = 0x7f;
constexpr unsigned char kC1First = 0x80, kC1Last = 0x9f;

// The code point of a well-formed UTF-8 sequence at text[i], with its length; 0 for none.
size_t utf8_at(std::string_view text, size_t i, uint32_t* cp) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  size_t len = b >= 0xf0 && b <= 0xf4 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 && b <= 0xdf ? 2 : 0;
  if (len == 0 || b >= 0xf5 || i + len > text.size()) return 0;
  uint32_t v = b & (0xff >> (len + 1));
  for (size_t k = 1; k < len; k++) {
    unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return len;
}

bool hidden_code_point(uint32_t cp) {
  return (cp >= kC1First && cp <= kC1Last) || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string terminal_text(std::string_view text, bool keep_lf) {
  std::string out;
  out.reserve(text.size());
  char buf[12];
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    size_t len = b < 0x80 ? 1 : utf8_at(text, i, &cp);
    // A byte that is a control by itself: C0 and DEL, or 0x80 to 0x9F outside UTF-8.
    bool control = b < 0x80 ? (b < ' ' && b != '\t' && !(keep_lf && b == '\n')) || b == kDel
                            : len == 0 && b <= kC1Last;
    if (control) {
      snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else if (len > 1 && hidden_code_point(cp)) {
      snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(i, len == 0 ? 1 : len));
    }
    i += len == 0 ? 1 : len;
  }
  return out;
}

bool escapes_for(int fd, bool raw_bytes) {
  return !raw_bytes && isatty(fd) == 1;
}

}  // namespace kavclient
