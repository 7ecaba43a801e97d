#include "snmp/instances.h"

#include <limits>

namespace kavsnmp {

std::optional<std::string> hex_bytes(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; j++) {
      char c = hex[j];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    out += char(v);
  }
  return out;
}

std::optional<Varbind> to_varbind(const kavclient::Value& v, Syntax syntax) {
  if (!v.ok()) return std::nullopt;
  Varbind vb;
  vb.syntax = syntax;
  switch (syntax) {
    case Syntax::integer:
      if (v.type != kavclient::ValueType::number || v.number < std::numeric_limits<int32_t>::min() ||
          v.number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      vb.number = v.number;
      return vb;
    case Syntax::unsigned32:
    case Syntax::counter32:
      if (v.type != kavclient::ValueType::number || v.number < 0 ||
          v.number > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
      vb.number = v.number;
      return vb;
    case Syntax::counter64:
      if (v.type != kavclient::ValueType::number || v.number < 0) return std::nullopt;
      vb.counter = uint64_t(v.number);
      return vb;
    case Syntax::text:
      vb.bytes = v.text;
      return vb;
    case Syntax::octets:
    case Syntax::wwn: {
      auto bytes = hex_bytes(v.text);
      if (!bytes || (syntax == Syntax::wwn && bytes->size() != kWwnBytes)) return std::nullopt;
      vb.bytes = std::move(*bytes);
      return vb;
    }
    case Syntax::bits:
      return std::nullopt;  // made from values by the FC-MGMT-MIB rows, never read as one
  }
  return std::nullopt;
}

bool View::add_agent_value(const kavclient::Value& v, const Column& column) {
  auto vb = to_varbind(v, column.syntax);
  if (!vb) return false;
  std::string_view suffix = column.suffix;
  std::string_view oid = v.oid;
  if (oid.substr(0, suffix.size()) != suffix) return false;
  std::string_view index = oid.substr(suffix.size());
  if (!index.empty()) {
    if (index[0] != '.') return false;
    index.remove_prefix(1);
  }
  auto subids = encode_index(column.kinds, index);
  if (!subids) return false;
  Oid full = kEnterpriseTree;
  Oid s = *parse_oid(suffix);
  full.insert(full.end(), s.begin(), s.end());
  full.insert(full.end(), subids->begin(), subids->end());
  vb->column = &column;
  vb->agent_oid = v.oid;
  add(std::move(full), std::move(*vb));
  return true;
}

const Varbind* View::get(const Oid& oid) const {
  auto it = entries_.find(oid);
  return it == entries_.end() ? nullptr : &it->second;
}

const std::pair<const Oid, Varbind>* View::next(const Oid& oid) const {
  auto it = entries_.upper_bound(oid);
  return it == entries_.end() ? nullptr : &*it;
}

}  // namespace kavsnmp
