// The set value checks, from the agent's object tables and the client's code tables.
#include "kavctl/setvalue.h"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "client/decode.h"
#include "client/object_table.h"
#include "fcmsg/fcmsg.h"
#include "kavctl/objects.h"
#include "kavctl/oid.h"

namespace kavctl {

namespace {

constexpr std::string_view kEventWriteOid = "5.3.0";
constexpr std::string_view kBlockedOid = "4.9.1.3";
constexpr size_t kWwnDigits = 16;

// The range of each numeric kind of the tables.
struct NumberKind {
  int32_t type;
  int64_t min, max;
};
// clang-format off
constexpr NumberKind kNumberKinds[] = {
    {FCT_INT,    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {FCT_UINT,   0,                                   std::numeric_limits<uint32_t>::max()},
    {FCT_UINT8,  0,                                   std::numeric_limits<uint8_t>::max()},
    {FCT_UINT16, 0,                                   std::numeric_limits<uint16_t>::max()},
};
// clang-format on

bool decimal(std::string_view text, int64_t* out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool hex_digits(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t blank = text.find(' ', i);
    if (blank == std::string::npos) blank = text.size();
    if (blank > i) out.push_back(text.substr(i, blank - i));
    i = blank + 1;
  }
  return out;
}

// The set row of an OID suffix with its index components, the longest that fits.
const ObjectInfo* set_row(const std::vector<ObjectInfo>& list, std::string_view oid) {
  const ObjectInfo* best = nullptr;
  for (const ObjectInfo& o : list) {
    if (!o.set) continue;
    bool fits = oid == o.suffix ? o.kinds.empty()
                                : oid.size() > o.suffix.size() && oid.rfind(o.suffix, 0) == 0 &&
                                      oid[o.suffix.size()] == '.' && !o.kinds.empty();
    if (fits && (best == nullptr || o.suffix.size() > best->suffix.size())) best = &o;
  }
  return best;
}

// "yes" for 1 where the object's code table names it so; the text itself otherwise.
std::string named_code(const kavclient::CodeTable* table, const std::string& text) {
  if (table == nullptr) return text;
  for (const kavclient::Code& c : table->codes)
    if (strcasecmp(c.text, text.c_str()) == 0) return std::to_string(c.code);
  return text;
}

std::string names_of(const kavclient::CodeTable* table) {
  std::string out;
  if (table == nullptr) return out;
  for (const kavclient::Code& c : table->codes)
    out += (out.empty() ? "" : ", ") + std::to_string(c.code) + " " + c.text;
  return out;
}

// A word of an event log entry that names a source or a severity: its code.
bool event_code(const std::string& word, std::span<const kavclient::EventCode> codes,
                std::string* out) {
  int64_t n = 0;
  if (decimal(word, &n)) {
    *out = word;
    return true;
  }
  for (const kavclient::EventCode& c : codes) {
    if (strcasecmp(c.name, word.c_str()) == 0) {
      *out = std::to_string(c.code);
      return true;
    }
  }
  return false;
}

std::string event_names(std::span<const kavclient::EventCode> codes) {
  std::string out;
  for (const kavclient::EventCode& c : codes) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

bool event_entry(const std::string& value, std::string* wire, std::string* error) {
  std::vector<std::string> w = words(value);
  if (w.size() != 4) {
    *error = "5.3.0 takes SOURCE SEVERITY TEXT ERRNO (the text with + for blanks)";
    return false;
  }
  std::string source, severity;
  if (!event_code(w[0], kavclient::event_sources(), &source)) {
    *error = "5.3.0: source \"" + w[0] + "\" is no number and none of " +
             event_names(kavclient::event_sources());
    return false;
  }
  if (!event_code(w[1], kavclient::event_severities(), &severity)) {
    *error = "5.3.0: severity \"" + w[1] + "\" is no number and none of " +
             event_names(kavclient::event_severities());
    return false;
  }
  int64_t errnum = 0;
  if (!decimal(w[3], &errnum)) {
    *error = "5.3.0: error number \"" + w[3] + "\" is no number (-1 for none)";
    return false;
  }
  *wire = source + " " + severity + " " + w[2] + " " + w[3];
  return true;
}

}  // namespace

bool set_value(const std::string& full, const std::string& value, std::string* wire,
               std::string* error) {
  *wire = value;
  if (full.rfind(kTreePrefix, 0) != 0) return true;
  std::string_view oid = std::string_view(full).substr(kTreePrefix.size());
  if (oid == kEventWriteOid) return event_entry(value, wire, error);
  std::vector<ObjectInfo> list = object_list();
  const ObjectInfo* row = set_row(list, oid);
  if (row == nullptr) return true;
  const kavclient::CodeTable* table = kavclient::code_table(row->suffix);
  *wire = named_code(table, value);
  for (const NumberKind& k : kNumberKinds) {
    if (k.type != row->value_type) continue;
    int64_t n = 0;
    if (decimal(*wire, &n) && n >= k.min && n <= k.max) return true;
    *error = row->suffix + " takes a number from " + std::to_string(k.min) + " to " +
             std::to_string(k.max);
    if (table != nullptr) *error += " or a name (" + names_of(table) + ")";
    *error += ", not \"" + value + "\"";
    return false;
  }
  if (row->value_type == FCT_OCTETS &&
      (!hex_digits(value) || value.size() > 2 * static_cast<size_t>(row->value_size))) {
    *error = row->suffix + " takes up to " + std::to_string(2 * row->value_size) +
             " hex digits, not \"" + value + "\"";
    return false;
  }
  return true;
}

bool blocked_request(const std::string& node, const std::string& remote, bool block,
                     std::string* full, std::string* value, std::string* error) {
  for (const std::string* wwn : {&node, &remote}) {
    if (wwn->size() != kWwnDigits || !hex_digits(*wwn)) {
      *error = "a node or remote node is 16 hex digits, not \"" + *wwn + "\"";
      return false;
    }
  }
  *full = std::string(kTreePrefix) + std::string(kBlockedOid) + "." + node + "." + remote;
  *value = std::to_string(block ? kavclient::kBlocked : kavclient::kNotBlocked);
  return true;
}

}  // namespace kavctl
