#include "snmp/view.h"

#include <algorithm>

#include "client/events.h"
#include "snmp/fcmgmt.h"

namespace kavsnmp {

namespace {

using kavclient::Field;

// The 32-bit twin of a 64-bit count: the agent defines it as the count's low 32 bits, so
// the twin that the scan did not ask (its 64-bit object answered) is served from it.
kavclient::Value twin_of(const kavclient::Value& wide, std::string_view suffix,
                         std::string_view twin) {
  kavclient::Value v = wide;
  v.oid = std::string(twin) + wide.oid.substr(suffix.size());
  v.number = int64_t(uint64_t(wide.number) & 0xFFFFFFFFu);
  v.text = std::to_string(v.number);
  v.wide = false;
  return v;
}

// A value goes under the object that answered it (its oid says which): a wide field's
// 64-bit object, with its twin beside it, or the twin alone where the agent answered that.
template <class Group>
void add_fields(View& view, const Group& g, std::span<const Field<Group>> fields) {
  for (const Field<Group>& f : fields) {
    const kavclient::Value& v = g.*(f.member);
    const Column* c = find_column(f.suffix);
    const Column* twin = f.fallback ? find_column(f.fallback) : nullptr;
    if (c && view.add_agent_value(v, *c)) {
      if (twin) view.add_agent_value(twin_of(v, f.suffix, f.fallback), *twin);
    } else if (twin) {
      view.add_agent_value(v, *twin);
    }
  }
}

void add_key(View& view, const kavclient::Value& v, std::string_view suffix) {
  const Column* c = find_column(suffix);
  if (c) view.add_agent_value(v, *c);
}

// The column suffixes as sub-identifiers, longest match first is not needed: no
// suffix is a prefix of another.
const std::vector<std::pair<Oid, const Column*>>& column_oids() {
  static const auto* oids = [] {
    auto* out = new std::vector<std::pair<Oid, const Column*>>;
    for (const Column& c : columns()) {
      Oid o = kEnterpriseTree;
      Oid s = *parse_oid(c.suffix);
      o.insert(o.end(), s.begin(), s.end());
      out->emplace_back(std::move(o), &c);
    }
    return out;
  }();
  return *oids;
}

}  // namespace

View build_view(const kavclient::Tree& tree) {
  View view;
  add_fields(view, tree.host, kavclient::host_fields());
  add_key(view, tree.adapter_count, kavclient::kAdapterCountOid);
  add_key(view, tree.node_count, kavclient::kNodeCountOid);
  for (const kavclient::Adapter& a : tree.adapters) {
    add_key(view, a.name, kavclient::kAdapterNameOid);
    add_fields(view, a, kavclient::adapter_fields());
    for (const kavclient::Port& p : a.ports) {
      add_key(view, p.wwn, kavclient::kAdapterPortOid);
      add_fields(view, p, kavclient::port_fields());
      for (const kavclient::Connector& c : p.connectors)
        add_fields(view, c, kavclient::connector_fields());
    }
  }
  for (const kavclient::Node& n : tree.nodes) {
    add_key(view, n.wwn, kavclient::kNodeWwnOid);
    add_fields(view, n, kavclient::node_fields());
    add_fields(view, n.fcp, kavclient::node_fcp_fields());
    for (const kavclient::NodePort& p : n.ports) add_key(view, p.wwn, kavclient::kNodePortOid);
    for (const kavclient::RemoteNode& r : n.remote_nodes) {
      add_key(view, r.wwn, kavclient::kRemoteWwnOid);
      add_fields(view, r, kavclient::remote_fields());
      add_fields(view, r.scsi, kavclient::remote_scsi_fields());
      for (const kavclient::RemotePort& p : r.ports) {
        add_key(view, p.wwn, kavclient::kRemotePortOid);
        add_fields(view, p, kavclient::remote_port_fields());
      }
      for (const kavclient::Lun& l : r.luns) add_fields(view, l, kavclient::lun_fields());
    }
  }
  add_key(view, tree.events.size, kavclient::kEventSizeOid);
  add_fcmgmt(view, tree);
  return view;
}

const Column* column_of(const Oid& oid) {
  for (const auto& [prefix, column] : column_oids())
    if (oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin()))
      return column;
  return nullptr;
}

std::optional<Instance> instance_of(const Oid& oid) {
  for (const auto& [prefix, column] : column_oids()) {
    if (oid.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), oid.begin()))
      continue;
    std::span<const uint32_t> rest(oid.data() + prefix.size(), oid.size() - prefix.size());
    auto index = decode_index(column->kinds, rest);
    if (!index) return std::nullopt;
    Instance in;
    in.column = column;
    in.agent_oid = column->suffix;
    if (!index->empty()) in.agent_oid += "." + *index;
    return in;
  }
  return std::nullopt;
}

}  // namespace kavsnmp
