// ifcsim's driver: the driver side of the protocol (drvside) with the simulated components
// behind it, its control commands and the faults that only a simulator has.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "drvside/server.h"
#include "ifcsim/topology.h"

namespace ifcsim {

using drvside::kConnInMax;
using drvside::kConnOutMax;
using drvside::kDelayedMax;
using drvside::kOwnerQueueBytes;
using drvside::kOwnerQueueMax;
using sim_fault = drvside::drv_fault;
using sim_queued = drvside::drv_queued;
using sim_owner = drvside::drv_owner;
using sim_sent = drvside::drv_sent;
using sim_stats = drvside::drv_stats;

// The message number of the oversized test message ("big").
inline constexpr uint32_t IFCSIM_BIG_MSG = 0x7F000001;

struct sim_fcp_fault {
  uint32_t status = 0;
  int count = 0;
};

class sim_server : public drvside::drv_server {
 public:
  sim_server(std::string socket_path, sim_topology topo, bool verbose);
  // Listens, then runs the faults the topology names; false (with a message on stderr)
  // when a socket cannot be made or a fault is refused.
  bool start();
  // Runs one control command line and returns its reply line (without line end).
  std::string control(const std::string& line) override;

  // ---- used by the control commands ----
  sim_topology topo;
  std::map<uint32_t, sim_fcp_fault> fcp_faults;
  bool echo = true;  // answers carry the request's id and keys back (echo off: zero)

 protected:
  drvside::drv_verdict answer(const drvside::drv_request& rq, drvside::drv_answer* out,
                              std::string* why) override;
};

}  // namespace ifcsim
