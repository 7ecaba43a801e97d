// What kavsnmp answers: every value of one tree scan that the agent answered, under its
// SNMP object identifier, in lexicographic order, and the FC-MGMT-MIB rows made from
// the same values (snmp/fcmgmt.h). GET finds an instance, GETNEXT the one after.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

// The enterprise tree and the FC-MGMT-MIB rows of a scan.
View build_view(const kavclient::Tree& tree);

// The column and index text of an enterprise OID: nullopt when the OID is under no
// column, or its index sub-identifiers are not the column's kinds.
struct Instance {
  const Column* column = nullptr;
  std::string agent_oid;  // "4.9.1.3.100000E08B012345.200000203711A001"
};
// Under a column at all (its index may still be invalid).
const Column* column_of(const Oid& oid);
std::optional<Instance> instance_of(const Oid& oid);

}  // namespace kavsnmp
