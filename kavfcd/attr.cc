// Bounded reads of attribute files and the parsers of the transport class's texts.
#include "kavfcd/attr.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kavfcd {
namespace {

// sysfs gives at most a page per attribute.
constexpr size_t kAttrMax = 4096;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so callers must test the
// sign before shifting the result in.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" then 1 to max_digits hex digits, nothing else.
std::optional<uint64_t> hex_with_prefix(std::string_view t, size_t max_digits) {
  // At least one digit must follow the prefix, so a bare "0x" is refused.
  if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return std::nullopt;
  t.remove_prefix(2);
  // With a width of 6, "0x0010a00" loses one zero and reads as 0x010a00, while "0x1010a00" is
  // refused rather than cut. The callers' widths stay at 16 or below, so the shifts below never
  // push a digit out of 64 bits.
  if (t.size() > max_digits) {
    // Leading zeros beyond the width are harmless; a digit beyond it is not.
    size_t extra = t.size() - max_digits;
    for (size_t i = 0; i < extra; i++)
      if (t[i] != '0') return std::nullopt;
    t.remove_prefix(extra);
  }
  uint64_t v = 0;
  for (char c : t) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | uint64_t(d);
  }
  return v;
}

// Returns a view into the caller's buffer, not a copy. A newline is stripped only at the end; one
// in front stays and makes the parsers fail.
std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n')) t.remove_suffix(1);
  return t;
}

}  // namespace

// Returns the text without trailing newlines and spaces, or nullopt with the reason in *why. On
// success *why is left untouched.
std::optional<std::string> read_attr(const std::string& path, std::string* why) {
  // O_NONBLOCK: a FIFO put where a file belongs never blocks the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  // The check is on the open descriptor, not the path, so the file tested is the one that gets
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than the limit tells a file of exactly 4096 bytes, which is accepted, from a
  // longer one, which is refused instead of truncated.
  std::string text(kAttrMax + 1, '\0');
  size_t got = 0;
  // A read may return less than asked, so only a return of 0 ends the text.
  while (got < text.size()) {
    ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  ::close(fd);
  if (got > kAttrMax) {
    *why = "longer than 4096 bytes";
    return std::nullopt;
  }
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A file holding only newlines and spaces counts as a failure, so a returned text is never
  // empty.
  if (text.empty()) {
    *why = "empty";
    return std::nullopt;
  }
  return text;
}

std::optional<uint64_t> parse_hex64(std::string_view text) {
  return hex_with_prefix(trim(text), 16);
}

std::optional<wwn_t> parse_wwn(std::string_view text) {
  auto v = hex_with_prefix(trim(text), 16);
  if (!v) return std::nullopt;
  wwn_t w;
  // Most significant byte first: w[0] takes bits 56 to 63. A short text is padded on the left, so
  // "0x1" sets only w[7].
  for (int i = 0; i < 8; i++) w[size_t(i)] = uint8_t(*v >> (56 - 8 * i));
  return w;
}

std::optional<uint32_t> parse_port_id(std::string_view text) {
  auto v = hex_with_prefix(trim(text), 6);
  if (!v) return std::nullopt;
  return uint32_t(*v);
}

std::optional<uint64_t> parse_dec64(std::string_view text) {
  text = trim(text);
  // UINT64_MAX has 20 digits, so longer texts are refused, even those with leading zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a last digit of 5 still fits and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint32_t> parse_speed(std::string_view text) {
  text = trim(text);
  // A list (supported_speeds) names the fastest last.
  size_t comma = text.rfind(',');
  if (comma != std::string_view::npos) text = trim(text.substr(comma + 1));
  constexpr std::string_view kGbit = " Gbit";
  if (text.size() <= kGbit.size() || text.substr(text.size() - kGbit.size()) != kGbit)
    return std::nullopt;
  auto n = parse_dec64(text.substr(0, text.size() - kGbit.size()));
  // The cap keeps the product within 32 bits. "8 Gbit, 16 Gbit, 32 Gbit" gives 32 * 8 = 256.
  if (!n || *n == 0 || *n > 1000000) return std::nullopt;
  return uint32_t(*n * 8);
}

namespace {
struct text_code {
  std::string_view text;
  uint32_t code;
};
// The port states of the transport class (fc_port_state_names); Unknown is no state.
// clang-format off
constexpr text_code kPortStates[] = {
  {"Online", 1},
  {"Offline", 0},
  {"Blocked", 0},
  {"Bypassed", 0},
  {"Diagnostics", 0},
  {"Linkdown", 0},
  {"Error", 0},
  {"Loopback", 0},
  {"Deleted", 0},
  {"Marginal", 1},
};
// The port types (fc_port_type_names) as topology codes.
constexpr text_code kPortTypes[] = {
  {"LPort (private loop)", 0},
  {"NLPort (fabric via loop)", 1},
  {"Point-To-Point (direct nport connection)", 2},
  {"NPort (fabric via point-to-point)", 3},
  {"NPIV VPORT", 3},
};
// clang-format on

template <size_t N>
std::optional<uint32_t> look_up(const text_code (&rows)[N], std::string_view text) {
  text = trim(text);
  // The match is exact, including case. A text without a row gives nullopt, which stays distinct
  // from the valid code 0.
  for (const text_code& r : rows)
    if (r.text == text) return r.code;
  return std::nullopt;
}
}  // namespace

std::optional<uint32_t> parse_port_state(std::string_view text) {
  return look_up(kPortStates, text);
}

std::optional<uint32_t> parse_port_type(std::string_view text) {
  return look_up(kPortTypes, text);
}

std::optional<uint32_t> parse_class(std::string_view text) {
  text = trim(text);
  size_t comma = text.find(',');
  // Only the first entry of a list counts: "Class 2, Class 3" gives 2.
  if (comma != std::string_view::npos) text = trim(text.substr(0, comma));
  constexpr std::string_view kClass = "Class ";
  if (text.substr(0, kClass.size()) != kClass) return std::nullopt;
  auto n = parse_dec64(text.substr(kClass.size()));
  if (!n || *n < 1 || *n > 31) return std::nullopt;
  return uint32_t(*n);
}

std::optional<scsi_addr> parse_hctl(std::string_view text) {
  uint64_t parts[4];
  for (int i = 0; i < 4; i++) {
    // The first three fields end at a colon and the last takes the rest, so a fifth field leaves a
    // colon in it and parse_dec64 refuses it. Only the last may exceed 32 bits.
    size_t colon = i < 3 ? text.find(':') : text.size();
    if (colon == std::string_view::npos) return std::nullopt;
    auto v = parse_dec64(text.substr(0, colon));
    if (!v || (i < 3 && *v > UINT32_MAX)) return std::nullopt;
    parts[i] = *v;
    text.remove_prefix(i < 3 ? colon + 1 : colon);
  }
  return scsi_addr{uint32_t(parts[0]), uint32_t(parts[1]), uint32_t(parts[2]), parts[3]};
}

wwn_t scsilun_bytes(uint64_t lun) {
  wwn_t b{};
  // The lowest 16 bits of the number come first, each pair high byte first: 0x00024001 becomes 40
  // 01 00 02 and four zero bytes.
  for (size_t i = 0; i < b.size(); i += 2) {
    b[i] = uint8_t(lun >> 8);
    b[i + 1] = uint8_t(lun);
    lun >>= 16;
  }
  return b;
}

std::optional<pci_addr> parse_pci(std::string_view t) {
  // dddd:bb:dd.f, all hex.
  if (t.size() != 12 || t[4] != ':' || t[7] != ':' || t[10] != '.') return std::nullopt;
  // The length check above keeps these fixed positions in range. Nothing is trimmed here, so a
  // trailing newline makes the text fail.
  auto field = [&](size_t at, size_t n) -> std::optional<uint32_t> {
    uint32_t v = 0;
    for (size_t i = at; i < at + n; i++) {
      int d = hex_digit(t[i]);
      if (d < 0) return std::nullopt;
      v = v << 4 | uint32_t(d);
    }
    return v;
  };
  auto d = field(0, 4), b = field(5, 2), s = field(8, 2), f = field(11, 1);
  // A slot has 5 bits and a function 3. "0000:3b:00.1" gives 0, 0x3b, 0 and 1.
  if (!d || !b || !s || !f || *s > 31 || *f > 7) return std::nullopt;
  return pci_addr{*d, *b, *s, *f};
}

}  // namespace kavfcd
