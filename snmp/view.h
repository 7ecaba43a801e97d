// What kavsnmp answers: every value of one tree scan that the agent answered, under its
// SNMP object identifier (snmp/instances.h), and the FC-MGMT-MIB rows made from the
// same values (snmp/fcmgmt.h); and, the other way, the column and index of an
// enterprise OID that a manager asks for.
#pragma once

#include <optional>
#include <string>

#include "client/tree.h"
#include "snmp/columns.h"
#include "snmp/instances.h"
#include "snmp/oidindex.h"

namespace kavsnmp {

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
