// What the kernel's Fibre Channel transport class shows, read into one snapshot: each
// fc_host with the PCI function it hangs under (and so its stable adapter name), its remote
// ports grouped by remote node, and the SCSI devices behind each remote port's target.
// The snapshot names the directories; the values are read from them when they are asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavfcd/attr.h"

namespace kavfcd {

// Where a bad attribute file is reported: one line naming the file, once until it reads
// well again.
class attr_log {
 public:
  explicit attr_log(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void bad(const std::string& path, const std::string& why);
  void good(const std::string& path);

 private:
  std::function<void(const std::string&)> sink_;
  std::vector<std::string> reported_;
};

// Reads one attribute; nullopt (and the file reported) when it cannot be read. The caller
// says good() once the text has also made sense.
std::optional<std::string> attr(attr_log& log, const std::string& path);

struct kfc_lun {
  scsi_addr addr;
  std::string dir;  // the SCSI device: vendor, model, rev, type, inquiry
};

struct kfc_rport {
  std::string name;  // rport-H:C-N
  std::string dir;   // class/fc_remote_ports/rport-H:C-N
  wwn_t port_wwn{}, node_wwn{};
  uint32_t channel = 0;
  std::vector<kfc_lun> luns;  // by LUN number
};

struct kfc_remote_node {
  wwn_t wwn{};
  std::vector<size_t> rports;  // into kfc_host::rports
};

struct kfc_host {
  std::string name;  // adapter name: ifc@BUS,SLOT (/FUNCTION, /vN for an NPIV port)
  std::string host;  // hostN
  uint32_t hostno = 0;
  std::string fc_dir, scsi_dir;  // class/fc_host/hostN, class/scsi_host/hostN
  std::optional<wwn_t> port_wwn, node_wwn;
  std::vector<kfc_rport> rports;
  std::vector<kfc_remote_node> nodes;
};

struct kfc_tree {
  std::vector<kfc_host> hosts;  // in the order of their names' PCI addresses

  const kfc_host* host_by_port(const wwn_t& w) const;
  const kfc_host* host_by_node(const wwn_t& w) const;
  const kfc_host* host_by_name(const std::string& name) const;
  // Every port of a remote node that the machine sees, through any host, by WWN.
  std::vector<const kfc_rport*> remote_ports(const wwn_t& node) const;
};

// Reads the tree under root (/sys): hosts, remote ports (those the kernel still holds
// present), targets and SCSI devices. Bad files are reported through log and leave out
// what they would name.
kfc_tree scan_tree(const std::string& root, attr_log& log);

}  // namespace kavfcd
