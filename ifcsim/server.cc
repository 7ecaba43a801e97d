// ifcsim's components behind the driver side: each request answered from the topology,
// with the FCP status fault applied on the way.
#include "ifcsim/server.h"

#include <cstdio>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "ifcsim/answer.h"

namespace ifcsim {

sim_server::sim_server(std::string socket_path, sim_topology t, bool verbose)
    : drv_server({"ifcsim", socket_path, socket_path + ".ctl", verbose}), topo(std::move(t)) {}

bool sim_server::start() {
  if (!drv_server::start()) return false;
  // Faults named in the topology file are control commands run now. One of them may
  // replace the topology and its list: the list is walked as it was read.
  const std::vector<std::string> faults = topo.faults;
  for (const std::string& f : faults) {
    std::string r = control(f);
    if (r.rfind("error", 0) == 0) {
      std::fprintf(stderr, "ifcsim: fault \"%s\": %s\n", f.c_str(), r.c_str());
      return false;
    }
  }
  return true;
}

drvside::drv_verdict sim_server::answer(const drvside::drv_request& rq, drvside::drv_answer* out,
                                        std::string* why) {
  uint32_t fcp_status = 0;
  if (rq.msg_num == ZUL_FCP && rq.len >= 4)
    if (auto f = drvside::take_fault(fcp_faults, wire_get_u32(rq.data) & ~FM_SET_BIT))
      fcp_status = f->status;
  sim_answer ans;
  if (!answer_request(topo, seconds(), rq.dst, rq.msg_num, rq.data, rq.len, fcp_status, &ans,
                      why))
    return drvside::drv_verdict::silent;
  if (!echo) strip_echo(&ans);
  out->msg_num = ans.msg_num;
  out->data = std::move(ans.data);
  return drvside::drv_verdict::answer;
}

}  // namespace ifcsim
