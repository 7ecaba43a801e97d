#include "snmp/fcmgmt.h"

#include <optional>

#include "client/decode.h"

namespace kavsnmp {

namespace {

using kavclient::Adapter;
using kavclient::Node;
using kavclient::Port;
using kavclient::Value;

// What one row of a port table sees: the port, its adapter, the local node of that
// adapter (null when the scan has none) and the instance index.
struct PortSide {
  const Adapter& adapter;
  const Port& port;
  const Node* node;
};

// BITS of a set of bit numbers: bit 0 is the high bit of the first octet.
std::string bits_octets(uint64_t set, int count) {
  std::string out(size_t((count + 7) / 8), '\0');
  for (int n = 0; n < count; n++)
    if (set >> n & 1) out[size_t(n / 8)] |= char(0x80 >> (n % 8));
  return out;
}

std::optional<Varbind> wwn_of(const Value& v) { return to_varbind(v, Syntax::wwn); }

std::optional<Varbind> unsigned_of(uint32_t n) {
  Varbind vb;
  vb.syntax = Syntax::unsigned32;
  vb.number = n;
  return vb;
}

// FcClasses: classF(0), class1(1) ... class6(6), as the agent's supported-classes bit
// set numbers them (bit n for class n).
constexpr int kFcClassBits = 7;

std::optional<Varbind> port_instance(const PortSide& s) {
  if (!s.node || !s.node->wwn.ok()) return std::nullopt;
  return unsigned_of(s.node->index + 1);
}
std::optional<Varbind> port_wwn(const PortSide& s) { return wwn_of(s.port.wwn); }
std::optional<Varbind> port_node_wwn(const PortSide& s) {
  return s.node ? wwn_of(s.node->wwn) : std::nullopt;
}
std::optional<Varbind> port_cap_classes(const PortSide& s) {
  if (!s.port.supported_classes.ok()) return std::nullopt;
  auto set = kavclient::classes_bits(s.port.supported_classes.text);
  if (!set) return std::nullopt;
  Varbind vb;
  vb.syntax = Syntax::bits;
  vb.bytes = bits_octets(*set, kFcClassBits);
  return vb;
}

// The port error counters of fcmPortErrorsTable are Counter32: the low 32 bits of the
// agent's count, whichever of its objects answered (Counter32 wraps there too).
std::optional<Varbind> counter32_of(const Value& v) {
  if (!v.ok() || v.type != kavclient::ValueType::number || v.number < 0) return std::nullopt;
  Varbind vb;
  vb.syntax = Syntax::counter32;
  vb.number = int64_t(uint64_t(v.number) & 0xFFFFFFFFu);
  return vb;
}
std::optional<Varbind> port_link_failures(const PortSide& s) {
  return counter32_of(s.port.link_failures);
}
std::optional<Varbind> port_loss_of_sync(const PortSide& s) {
  return counter32_of(s.port.loss_of_sync);
}
std::optional<Varbind> port_loss_of_signal(const PortSide& s) {
  return counter32_of(s.port.loss_of_signal);
}
std::optional<Varbind> port_invalid_tx_words(const PortSide& s) {
  return counter32_of(s.port.bad_chars);
}
std::optional<Varbind> port_invalid_crcs(const PortSide& s) {
  return counter32_of(s.port.invalid_crc);
}

struct PortColumn {
  uint32_t table;
  uint32_t column;
  const char* name;
  std::optional<Varbind> (*fill)(const PortSide&);
};

// fcmPortStatsTable counts frames, octets and discards per class of service, which the
// agent's port counters (all classes together) do not: none of its columns is filled.
constexpr PortColumn kPortColumns[] = {
    {kFcmPortTable,       1,  "fcmPortInstanceIndex",  port_instance},
    {kFcmPortTable,       2,  "fcmPortWwn",            port_wwn},
    {kFcmPortTable,       3,  "fcmPortNodeWwn",        port_node_wwn},
    {kFcmPortTable,       6,  "fcmPortFcCapClass",     port_cap_classes},
    {kFcmPortErrorsTable, 6,  "fcmPortLinkFailures",   port_link_failures},
    {kFcmPortErrorsTable, 7,  "fcmPortLossofSynchs",   port_loss_of_sync},
    {kFcmPortErrorsTable, 8,  "fcmPortLossofSignals",  port_loss_of_signal},
    {kFcmPortErrorsTable, 10, "fcmPortInvalidTxWords", port_invalid_tx_words},
    {kFcmPortErrorsTable, 11, "fcmPortInvalidCRCs",    port_invalid_crcs},
};

std::optional<Varbind> instance_wwn(const Node& n) { return wwn_of(n.wwn); }
std::optional<Varbind> instance_functions(const Node&) {
  Varbind vb;
  vb.syntax = Syntax::bits;
  vb.bytes = bits_octets(uint64_t(1) << kFcmFunctionHost, kFcmFunctionHost + 1);
  return vb;
}

struct InstanceColumn {
  uint32_t column;
  const char* name;
  std::optional<Varbind> (*fill)(const Node&);
};

constexpr InstanceColumn kInstanceColumns[] = {
    {2, "fcmInstanceWwn",       instance_wwn},
    {3, "fcmInstanceFunctions", instance_functions},
};

Oid row_oid(uint32_t table, uint32_t column, uint32_t index) {
  Oid o = kFcMgmtObjects;
  o.insert(o.end(), {table, 1, column, index});
  return o;
}

}  // namespace

uint32_t fcm_port_index(uint32_t adapter, uint32_t port) {
  return adapter * kavclient::kMaxAdapterPorts + port + 1;
}

void add_fcmgmt(View& view, const kavclient::Tree& tree) {
  for (const Node& n : tree.nodes) {
    if (!n.wwn.ok()) continue;  // a node without its WWN is no instance
    for (const InstanceColumn& c : kInstanceColumns)
      if (auto vb = c.fill(n)) view.add(row_oid(kFcmInstanceTable, c.column, n.index + 1), *vb);
  }
  for (const Adapter& a : tree.adapters) {
    const Node* node = a.index < tree.nodes.size() ? &tree.nodes[a.index] : nullptr;
    for (const Port& p : a.ports) {
      if (!p.wwn.ok()) continue;  // no port row without the port's name
      PortSide side{a, p, node};
      uint32_t index = fcm_port_index(a.index, p.index);
      for (const PortColumn& c : kPortColumns)
        if (auto vb = c.fill(side)) view.add(row_oid(c.table, c.column, index), *vb);
    }
  }
}

}  // namespace kavsnmp
