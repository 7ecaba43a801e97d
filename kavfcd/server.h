// kavfcd's driver: the driver side of the protocol (drvside) answering from the kernel's
// Fibre Channel sysfs, and the poll that turns changes there into driver events.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "drvside/server.h"
#include "kavfcd/answer.h"
#include "kavfcd/tree.h"

namespace kavfcd {

// Event classes of FC_LOG_MSG: 411 is information, 611 a warning.
inline constexpr uint32_t KFC_EVENT_INFO = 411;
inline constexpr uint32_t KFC_EVENT_WARNING = 611;

struct kfc_options {
  std::string sysfs = "/sys";
  std::string socket = "/run/kavfcd/ifc.sock";
  double poll_seconds = 2;
  bool allow_sets = false;
  bool verbose = false;
};

class kfc_server : public drvside::drv_server {
 public:
  explicit kfc_server(const kfc_options& o);
  // Reads the tree once and listens.
  bool start();

 protected:
  drvside::drv_verdict answer(const drvside::drv_request& rq, drvside::drv_answer* out,
                              std::string* why) override;
  void tick() override;

 private:
  // What a poll compares with the one before.
  struct host_seen {
    std::optional<uint32_t> online;
    std::set<wwn_t> rports;
    std::optional<uint64_t> since_reset;  // statistics/seconds_since_last_reset
  };
  std::map<std::string, host_seen> look();
  void event(uint32_t msgclass, const std::string& text);

  kfc_options opts_;
  attr_log log_;
  kfc_tree tree_;
  std::map<std::string, host_seen> seen_;
};

}  // namespace kavfcd
