// The AgentX side: kavsnmp's two subtrees (the agent's enterprise tree and the
// FC-MGMT-MIB) registered with net-snmp's agent library, answered from the tree cache;
// SETs passed on to the agent as FCSET for the objects its set table holds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "snmp/cache.h"

namespace kavsnmp {

// Registers both subtrees; false (with why) when net-snmp refuses a registration.
bool register_subtrees(TreeCache& cache, std::string* why);

// The FCSET value text of a SET's value in the column's syntax, or the SNMP error to
// answer when the value cannot be one (wrong type, negative, wrong length, a character the
// agent would cut at). asn_type and bytes as the PDU has them; number for an INTEGER.
struct SetValue {
  std::string text;
  int error = 0;  // SNMP_ERR_* when text is not usable
};
SetValue set_value_text(const Column& column, int asn_type, long number, std::string_view bytes);

// The agent serves FCSET: its CONFIG reply says FcSetReq is enabled. nullopt when the
// agent did not answer within the time.
std::optional<bool> fcset_served(const kavclient::Target& target, std::chrono::milliseconds timeout);

}  // namespace kavsnmp
