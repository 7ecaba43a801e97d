// The scan of /sys/class/{fc_host,scsi_host,fc_remote_ports,scsi_device} into a snapshot.
#include "kavfcd/tree.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace kavfcd {
namespace {

// A WWN attribute: nullopt, reported, when it cannot be read or is no WWN.
std::optional<wwn_t> wwn_attr(attr_log& log, const std::string& path) {
  std::optional<std::string> t = attr(log, path);
  // attr has already reported the failed read, so nothing is logged here.
  if (!t) return std::nullopt;
  std::optional<wwn_t> w = parse_wwn(*t);
  // Only a text that parses clears the report. A file that reads well but holds garbage stays on
  // the list and is not logged again at each poll.
  if (w)
    log.good(path);
  else
    log.bad(path, "not a WWN: " + t->substr(0, 40));
  return w;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened counts as empty, so a class the kernel does not show just
  // adds nothing to the scan.
  if (!d) return names;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  ::closedir(d);
  // readdir gives no fixed order. This one is by text, so "host10" comes before "host2"; callers
  // that need numeric order sort again.
  std::sort(names.begin(), names.end());
  return names;
}

// "hostN" -> N.
std::optional<uint32_t> host_number(std::string_view name) {
  if (name.substr(0, 4) != "host") return std::nullopt;
  auto n = parse_dec64(name.substr(4));
  // Checked before the cast, which would otherwise cut a larger number down to another host's.
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return uint32_t(*n);
}

// "rport-H:C-N" -> H, C.
bool rport_numbers(std::string_view name, uint32_t* host, uint32_t* channel) {
  if (name.substr(0, 6) != "rport-") return false;
  name.remove_prefix(6);
  // The prefix with its own dash is gone by now: "rport-2:0-17" has become "2:0-17", with the
  // colon at 1 and the dash at 3, which gives host 2 and channel 0. The 17 only has to be a
  // number; *host and *channel are written only on success.
  size_t colon = name.find(':'), dash = name.find('-');
  if (colon == std::string_view::npos || dash == std::string_view::npos || dash < colon)
    return false;
  auto h = parse_dec64(name.substr(0, colon)), c = parse_dec64(name.substr(colon + 1, dash - colon - 1));
  if (!h || !c || !parse_dec64(name.substr(dash + 1)) || *h > UINT32_MAX || *c > UINT32_MAX)
    return false;
  *host = uint32_t(*h);
  *channel = uint32_t(*c);
  return true;
}

// Where a host sits: the PCI function above it, and the NPIV port it is (-1: none).
struct host_place {
  std::optional<pci_addr> pci;
  long vport = -1;
};

host_place place_of(const std::string& dir) {
  host_place p;
  char real[PATH_MAX];
  // The class entry is normally a link into the device tree, and only the resolved path shows the
  // parents. On failure the place stays empty and adapter_name falls back to "ifc-hostN".
  if (!::realpath(dir.c_str(), real)) return p;
  std::string_view path = real;
  size_t at = 0;
  // With <= the last part is handled too; at then becomes size + 1 and the loop ends.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    // Each later match replaces the one before, so bridges on the way down are overwritten: in
    // .../0000:40:01.0/0000:41:00.1/host2 the function 41:00.1 remains.
    if (auto a = parse_pci(part)) p.pci = a;
    // vport-H:C-N: the host below it is NPIV port N of host H.
    if (part.substr(0, 6) == "vport-") {
      size_t dash = part.rfind('-');
      // The prefix has its own dash at index 5, so a name without a second one, such as "vport-5",
      // is passed over. In "vport-2:0-5" the last dash is at 9 and the port number is 5.
      if (auto n = parse_dec64(part.substr(dash + 1)); n && dash > 5) p.vport = long(*n);
    }
    at = slash + 1;
  }
  return p;
}

// Bus and device are written in hex; function 0 and domain 0 are left out. 0000:41:00.1 gives
// "ifc@41,0/1", its NPIV port 5 "ifc@41,0/1/v5", and 0001:41:00.0 gives "ifc@1:41,0".
std::string adapter_name(const host_place& p, const std::string& host) {
  if (!p.pci) return "ifc-" + host;
  char b[64];
  if (p.pci->domain)
    std::snprintf(b, sizeof(b), "ifc@%x:%x,%x", p.pci->domain, p.pci->bus, p.pci->device);
  else
    std::snprintf(b, sizeof(b), "ifc@%x,%x", p.pci->bus, p.pci->device);
  std::string name = b;
  if (p.pci->function) name += "/" + std::to_string(p.pci->function);
  if (p.vport >= 0) name += "/v" + std::to_string(p.vport);
  return name;
}

}  // namespace

void attr_log::bad(const std::string& path, const std::string& why) {
  // The path alone is the key: a file whose reason changes while it is still bad is not reported a
  // second time.
  if (std::find(reported_.begin(), reported_.end(), path) != reported_.end()) return;
  reported_.push_back(path);
  sink_(path + ": " + why);
}

void attr_log::good(const std::string& path) {
  if (reported_.empty()) return;
  auto it = std::find(reported_.begin(), reported_.end(), path);
  if (it != reported_.end()) reported_.erase(it);
}

std::optional<std::string> attr(attr_log& log, const std::string& path) {
  std::string why;
  std::optional<std::string> v = read_attr(path, &why);
  if (!v) log.bad(path, why);
  return v;
}

// A host whose port_name could not be read holds nullopt, which equals no WWN, so it is not found
// here. The pointer leads into hosts and lasts only until the tree is replaced, as the server does
// at each tick.
const kfc_host* kfc_tree::host_by_port(const wwn_t& w) const {
  for (const kfc_host& h : hosts)
    if (h.port_wwn == w) return &h;
  return nullptr;
}
// Hosts can share a node WWN; the first in PCI order is returned.
const kfc_host* kfc_tree::host_by_node(const wwn_t& w) const {
  for (const kfc_host& h : hosts)
    if (h.node_wwn == w) return &h;
  return nullptr;
}
const kfc_host* kfc_tree::host_by_name(const std::string& name) const {
  for (const kfc_host& h : hosts)
    if (h.name == name) return &h;
  return nullptr;
}

// A port seen through several hosts is listed once, as the kfc_rport of the first host that has
// it. The pointers lead into this tree.
std::vector<const kfc_rport*> kfc_tree::remote_ports(const wwn_t& node) const {
  std::vector<const kfc_rport*> out;
  for (const kfc_host& h : hosts)
    for (const kfc_rport& r : h.rports)
      if (r.node_wwn == node &&
          std::none_of(out.begin(), out.end(), [&](const kfc_rport* o) { return o->port_wwn == r.port_wwn; }))
        out.push_back(&r);
  std::sort(out.begin(), out.end(),
            [](const kfc_rport* a, const kfc_rport* b) { return a->port_wwn < b->port_wwn; });
  return out;
}

kfc_tree scan_tree(const std::string& root, attr_log& log) {
  kfc_tree t;
  const std::string cls = root + "/class/";
  using place_key = std::tuple<bool, uint32_t, uint32_t, uint32_t, uint32_t, long, uint32_t>;
  std::vector<std::pair<place_key, kfc_host>> found;
  for (const std::string& h : list_dir(cls + "fc_host")) {
    auto no = host_number(h);
    if (!no) continue;
    kfc_host host;
    host.host = h;
    host.hostno = *no;
    host.fc_dir = cls + "fc_host/" + h;
    host.scsi_dir = cls + "scsi_host/" + h;
    host_place p = place_of(host.fc_dir);
    host.name = adapter_name(p, h);
    host.port_wwn = wwn_attr(log, host.fc_dir + "/port_name");
    host.node_wwn = wwn_attr(log, host.fc_dir + "/node_name");
    pci_addr a = p.pci.value_or(pci_addr{});
    // The key compares from left to right. false sorts before true, so hosts with a PCI address
    // come first; vport -1 puts a physical port before its NPIV ports, and the host number settles
    // what is still equal.
    place_key key{!p.pci, a.domain, a.bus, a.device, a.function, p.vport, *no};
    found.emplace_back(key, std::move(host));
  }
  // Adapters by PCI address: their numbers stay as long as the cards stay in their slots.
  std::sort(found.begin(), found.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [key, host] : found) t.hosts.push_back(std::move(host));

  std::map<uint32_t, kfc_host*> by_no;
  // These pointers are taken only now that t.hosts is complete and sorted; adding or moving hosts
  // later would leave them dangling.
  for (kfc_host& h : t.hosts) by_no[h.hostno] = &h;
  for (const std::string& r : list_dir(cls + "fc_remote_ports")) {
    uint32_t hn, ch;
    // Also drops ports of hosts that were not listed, so by_no[hn] further down finds an entry and
    // does not create a null one.
    if (!rport_numbers(r, &hn, &ch) || !by_no.count(hn)) continue;
    kfc_rport rp;
    rp.name = r;
    rp.dir = cls + "fc_remote_ports/" + r;
    rp.channel = ch;
    // A remote port the kernel keeps through its loss timeout is not there any more.
    std::optional<std::string> state = attr(log, rp.dir + "/port_state");
    // A state that cannot be read does not drop the port; just these two states do.
    if (state && (*state == "Not Present" || *state == "Deleted")) continue;
    std::optional<wwn_t> pw = wwn_attr(log, rp.dir + "/port_name");
    std::optional<wwn_t> nw = wwn_attr(log, rp.dir + "/node_name");
    // Both names are plain fields in kfc_rport, so a missing one would stand there as an all-zero
    // WWN.
    if (!pw || !nw) continue;
    rp.port_wwn = *pw;
    rp.node_wwn = *nw;
    by_no[hn]->rports.push_back(std::move(rp));
  }

  // SCSI devices behind each remote port's target, by H:C:T.
  std::vector<std::string> devices = list_dir(cls + "scsi_device");
  for (kfc_host& h : t.hosts) {
    for (kfc_rport& rp : h.rports) {
      std::string why;
      std::optional<std::string> tid = read_attr(rp.dir + "/scsi_target_id", &why);
      // The "-1" of a port that is no SCSI target fails here, as parse_dec64 takes no sign.
      std::optional<uint64_t> target = tid ? parse_dec64(*tid) : std::nullopt;
      if (!target) continue;  // -1: not a SCSI target (or unreadable; answered when asked)
      for (const std::string& d : devices) {
        auto a = parse_hctl(d);
        // For host 2, channel 0 and target 17 this takes "2:0:17:0" and "2:0:17:1" but not
        // "2:1:17:0".
        if (a && a->host == h.hostno && a->channel == rp.channel && a->target == *target)
          rp.luns.push_back({*a, cls + "scsi_device/" + d + "/device"});
      }
      // devices is in text order, where "2:0:17:10" comes before "2:0:17:2", hence the sort by
      // number.
      std::sort(rp.luns.begin(), rp.luns.end(),
                [](const kfc_lun& x, const kfc_lun& y) { return x.addr.lun < y.addr.lun; });
    }
    // Groups the ports by node WWN, nodes in the order of their first port. Indexes are stored
    // rather than pointers, so they stay valid when the host is copied or moved; reordering
    // h.rports after this would break them.
    for (size_t i = 0; i < h.rports.size(); i++) {
      auto it = std::find_if(h.nodes.begin(), h.nodes.end(),
                             [&](const kfc_remote_node& n) { return n.wwn == h.rports[i].node_wwn; });
      if (it == h.nodes.end()) {
        h.nodes.push_back({h.rports[i].node_wwn, {}});
        // push_back may move the vector's storage, which makes the old iterator invalid, so it is
        // taken anew.
        it = h.nodes.end() - 1;
      }
      it->rports.push_back(i);
    }
  }
  return t;
}

}  // namespace kavfcd
