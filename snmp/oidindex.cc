#include "snmp/oidindex.h"

#include <charconv>

namespace kavsnmp {

namespace {

std::optional<uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return uint32_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
  return std::nullopt;
}

std::optional<uint32_t> decimal(std::string_view text) {
  uint32_t v = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A character the agent takes inside an index component: printable, not "." or blank.
bool name_char(uint32_t c) { return c > ' ' && c < 0x7F && c != '.'; }

bool is_wwn_kind(char k) { return k == 'N' || k == 'P' || k == 'R'; }

}  // namespace

std::optional<Oid> encode_index(std::string_view kinds, std::string_view index_text) {
  Oid out;
  size_t pos = 0;
  for (size_t i = 0; i < kinds.size(); i++) {
    if (pos > index_text.size()) return std::nullopt;
    size_t dot = index_text.find('.', pos);
    if (i + 1 == kinds.size()) {
      if (dot != std::string_view::npos) return std::nullopt;
      dot = index_text.size();
    } else if (dot == std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view comp = index_text.substr(pos, dot - pos);
    pos = dot + 1;
    char k = kinds[i];
    if (is_wwn_kind(k)) {
      if (comp.size() != 2 * kWwnBytes) return std::nullopt;
      for (size_t b = 0; b < kWwnBytes; b++) {
        auto hi = hex_digit(comp[2 * b]), lo = hex_digit(comp[2 * b + 1]);
        if (!hi || !lo) return std::nullopt;
        out.push_back(*hi * 16 + *lo);
      }
    } else if (k == 'A') {
      if (comp.empty() || comp.size() > kMaxAdapterName) return std::nullopt;
      out.push_back(uint32_t(comp.size()));
      for (char c : comp) {
        if (!name_char(static_cast<unsigned char>(c))) return std::nullopt;
        out.push_back(static_cast<unsigned char>(c));
      }
    } else {
      auto v = decimal(comp);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
  }
  if (kinds.empty() && !index_text.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> decode_index(std::string_view kinds, std::span<const uint32_t> subids) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t at = 0;
  for (size_t i = 0; i < kinds.size(); i++) {
    if (i) out += '.';
    char k = kinds[i];
    if (is_wwn_kind(k)) {
      if (subids.size() - at < kWwnBytes) return std::nullopt;
      for (size_t b = 0; b < kWwnBytes; b++) {
        uint32_t v = subids[at++];
        if (v > 0xFF) return std::nullopt;
        out += kHex[v >> 4];
        out += kHex[v & 0xF];
      }
    } else if (k == 'A') {
      if (at >= subids.size()) return std::nullopt;
      uint32_t len = subids[at++];
      if (len == 0 || len > kMaxAdapterName || subids.size() - at < len) return std::nullopt;
      for (uint32_t c = 0; c < len; c++) {
        uint32_t v = subids[at++];
        if (!name_char(v)) return std::nullopt;
        out += char(v);
      }
    } else {
      if (at >= subids.size()) return std::nullopt;
      out += std::to_string(subids[at++]);
    }
  }
  if (at != subids.size()) return std::nullopt;
  return out;
}

std::string oid_text(std::span<const uint32_t> oid) {
  std::string out;
  for (uint32_t s : oid) out += "." + std::to_string(s);
  return out;
}

std::optional<Oid> parse_oid(std::string_view text) {
  if (!text.empty() && text[0] == '.') text.remove_prefix(1);
  Oid out;
  while (!text.empty()) {
    size_t dot = text.find('.');
    auto v = decimal(text.substr(0, dot));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    if (text.empty()) return std::nullopt;
  }
  return out;
}

}  // namespace kavsnmp
