// The agent's objects as SNMP columns: one row per object that the tree scan asks, with
// its object suffix, its name in KAVON-FC-MIB, the index kinds of its instances as the
// scan names them, and its SNMP syntax. A row whose suffix the agent's set table holds
// can be set (the agent's own tables decide, so the two never drift).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "snmp/oidindex.h"

namespace kavsnmp {

// The agent's tree under the enterprise prefix: .1.3.6.1.4.1.32473.3.
inline const Oid kEnterpriseTree = {1, 3, 6, 1, 4, 1, 32473, 3};

enum class Syntax {
  integer,     // Integer32
  unsigned32,  // Unsigned32 (Gauge32 on the wire)
  counter32,
  counter64,
  text,    // DisplayString: the reply's bytes
  octets,  // OCTET STRING: the bytes of a reply in hex digits
  wwn,     // OCTET STRING (SIZE(8)): the bytes of 16 hex digits
  bits,    // BITS: named bits, bit 0 the high bit of the first octet
};

struct Column {
  const char* suffix;  // "3.5.1.3"
  const char* name;    // "kavPortSpeed"
  const char* kinds;   // index kinds in order, "" for a scalar
  Syntax syntax;
};

std::span<const Column> columns();
// The row of an object suffix; null when no row has it.
const Column* find_column(std::string_view suffix);
// The agent's set table holds the suffix.
bool settable(std::string_view suffix);

const char* syntax_name(Syntax s);  // as the MIB writes it: "Integer32", "Counter64", ...

}  // namespace kavsnmp
