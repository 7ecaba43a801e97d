// The SNMP instances kavsnmp answers: a value in its SNMP syntax (Varbind) and the
// instances of one scan in lexicographic order (View), which GET searches for an
// instance and GETNEXT for the one after. The enterprise tree (snmp/view.h) and the
// FC-MGMT-MIB rows (snmp/fcmgmt.h) both fill a View.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/tree.h"
#include "snmp/columns.h"
#include "snmp/oidindex.h"

namespace kavsnmp {

struct Varbind {
  Syntax syntax = Syntax::integer;
  int64_t number = 0;    // integer, unsigned32, counter32
  uint64_t counter = 0;  // counter64
  std::string bytes;     // text, octets, wwn, bits
  const Column* column = nullptr;  // enterprise instances: their row (null for FC-MGMT-MIB)
  std::string agent_oid;           // enterprise instances: suffix and index text
};

// The value of an agent's reply in a syntax: nullopt when it does not fit (a number out
// of range, hex digits that are not whole bytes, a WWN not of 16 digits).
std::optional<Varbind> to_varbind(const kavclient::Value& v, Syntax syntax);
// The bytes of hex digits; nullopt for an odd count or a character that is no digit.
std::optional<std::string> hex_bytes(std::string_view hex);

class View {
 public:
  void add(Oid oid, Varbind vb) { entries_[std::move(oid)] = std::move(vb); }
  // The enterprise instance of an agent's value (its oid, its column's kinds); false
  // when it is not ok or does not fit its syntax.
  bool add_agent_value(const kavclient::Value& v, const Column& column);

  const Varbind* get(const Oid& oid) const;
  // The first instance after oid; null when none.
  const std::pair<const Oid, Varbind>* next(const Oid& oid) const;
  size_t size() const { return entries_.size(); }
  const std::map<Oid, Varbind>& entries() const { return entries_; }

 private:
  std::map<Oid, Varbind> entries_;
};

}  // namespace kavsnmp
