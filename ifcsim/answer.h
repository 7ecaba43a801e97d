// The driver's components as ifcsim plays them: each catalogue request, addressed to its
// component, is answered from the topology; sets change the topology.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ifcsim/topology.h"

namespace ifcsim {

struct sim_answer {
  uint32_t msg_num = 0;
  std::vector<uint8_t> data;  // the answer's data area (the catalogue's size)
};

// Answers a request sent to dst with number msg_num and data. false when no component
// answers (unknown destination or number, or a number the destination does not serve);
// *why then says which. seconds: time since start (counters). fcp_status: the status to
// put into a ZUL_FCP answer for an object (0: the normal one).
bool answer_request(sim_topology& t, double seconds, const std::string& dst, uint32_t msg_num,
                    const uint8_t* data, size_t len, uint32_t fcp_status, sim_answer* out,
                    std::string* why);

// Rebuilds the answer as a driver that does not echo its requests sends it: only the answer
// fields are kept (for ZUL_FCP_RESP the object id, type, count, status and value); the
// request id and keys come back zero.
void strip_echo(sim_answer* a);

}  // namespace ifcsim
