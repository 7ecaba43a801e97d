// The standard Fibre Channel management MIB (FC-MGMT-MIB) filled from the agent's values:
// one management instance per local node (index n + 1; local node n belongs to adapter
// n) and one port row per adapter port (index a * 8 + p + 1, adapter a, port p, constant
// while the adapters are). A column that no agent value fills is left out, never zero.
// The rows are a table: a new agent object that fills a column is one more row.
#pragma once

#include "client/tree.h"
#include "snmp/instances.h"
#include "snmp/oidindex.h"

namespace kavsnmp {

// fcmgmtObjects: .1.3.6.1.2.1.10.56.1.
inline const Oid kFcMgmtObjects = {1, 3, 6, 1, 2, 1, 10, 56, 1};
inline const Oid kFcMgmtMib = {1, 3, 6, 1, 2, 1, 10, 56};

// The tables under fcmgmtObjects (their entry is .1 below them).
constexpr uint32_t kFcmInstanceTable = 1;
constexpr uint32_t kFcmPortTable = 3;
constexpr uint32_t kFcmPortStatsTable = 4;
constexpr uint32_t kFcmPortErrorsTable = 6;  // after fcmPortLcStatsTable (5)

// FcUnitFunctions: the host bit.
constexpr int kFcmFunctionHost = 5;

// The port row index of adapter a's port p.
uint32_t fcm_port_index(uint32_t adapter, uint32_t port);

void add_fcmgmt(View& view, const kavclient::Tree& tree);

}  // namespace kavsnmp
