// The field tables of the agent tree (JSON key, object suffix, type, source; one row a
// line, in request order) and the reading of one reply into a value.
#include "client/tree.h"

#include <algorithm>
#include <charconv>

namespace kavclient {

namespace {

constexpr std::string_view kErrorPrefix = "Error: ";
constexpr std::string_view kNotYet = "Not supported yet(";
constexpr std::string_view kNotByDriver = "Not supported by the driver";
constexpr size_t kWwnDigits = 16;

using VT = ValueType;
constexpr Source D = Source::driver;
constexpr Source A = Source::agent;
constexpr bool W = true;  // a 64-bit counter

// clang-format off
constexpr Field<Host> kHost[] = {
    {"vendor",         "2.3.0",  VT::text,   A, &Host::vendor},
    {"os",             "2.4.0",  VT::text,   A, &Host::os},
    {"processor",      "2.6.0",  VT::text,   A, &Host::processor},
    {"processors",     "2.7.0",  VT::number, A, &Host::processors},
    {"platform",       "2.8.0",  VT::text,   A, &Host::platform},
    {"mib_version",    "2.9.0",  VT::text,   A, &Host::mib_version},
    {"agent_version",  "2.13.0", VT::text,   A, &Host::agent_version},
    {"fcsub_revision", "1.2.0",  VT::text,   A, &Host::fcsub_revision},
    {"fcp_manual_id",  "2.11.0", VT::number, D, &Host::fcp_manual_id},
    {"uptime_ms",      "2.14.0", VT::number, A, &Host::uptime_ms},
};

constexpr Field<Adapter> kAdapter[] = {
    {"port_count",   "3.3.1.1",  VT::number, D, &Adapter::port_count},
    {"bus_type",     "3.3.1.2",  VT::text,   D, &Adapter::bus_type},
    {"bus_location", "3.3.1.3",  VT::text,   A, &Adapter::bus_location},
    {"model",        "3.3.1.4",  VT::text,   D, &Adapter::model},
    {"loop_duplex",  "3.7.1.14", VT::number, D, &Adapter::loop_duplex},
};

constexpr Field<Port> kPort[] = {
    {"hardware",          "3.5.1.2",  VT::text,   A, &Port::hardware},
    {"speed",             "3.5.1.3",  VT::number, D, &Port::speed},
    {"duplex",            "3.5.1.4",  VT::number, A, &Port::duplex},
    {"state",             "3.5.1.5",  VT::number, D, &Port::state},
    {"net",               "3.5.1.6",  VT::number, A, &Port::net},
    {"vendor",            "3.5.1.7",  VT::text,   D, &Port::vendor},
    {"revision",          "3.5.1.8",  VT::text,   D, &Port::revision},
    {"serial_number",     "3.5.1.9",  VT::text,   D, &Port::serial_number},
    {"description",       "3.5.1.10", VT::text,   D, &Port::description},
    {"driver_version",    "3.5.1.11", VT::text,   D, &Port::driver_version},
    {"connector_count",   "3.5.1.12", VT::number, A, &Port::connector_count},
    {"topology",          "3.7.1.1",  VT::number, D, &Port::topology},
    {"port_wwn",          "3.7.1.2",  VT::wwn,    A, &Port::port_wwn},
    {"topology_control",  "3.7.1.3",  VT::number, D, &Port::topology_control},
    {"factory_wwn",       "3.7.1.4",  VT::wwn,    D, &Port::factory_wwn},
    {"fc_address",        "3.7.1.7",  VT::hex,    D, &Port::fc_address},
    {"supported_classes", "3.7.1.13", VT::hex,    D, &Port::supported_classes},
    {"tx_seqs",           "3.8.1.1",  VT::number, D, &Port::tx_seqs,        W, "3.7.1.15"},
    {"rx_seqs",           "3.8.1.2",  VT::number, D, &Port::rx_seqs,        W, "3.7.1.16"},
    {"tx_bytes",          "3.8.1.3",  VT::number, D, &Port::tx_bytes,       W, "3.7.1.17"},
    {"rx_bytes",          "3.8.1.4",  VT::number, D, &Port::rx_bytes,       W, "3.7.1.18"},
    {"tx_errors",         "3.8.1.5",  VT::number, D, &Port::tx_errors,      W, "3.7.1.19"},
    {"rx_errors",         "3.8.1.6",  VT::number, D, &Port::rx_errors,      W, "3.7.1.20"},
    {"tx_discards",       "3.8.1.7",  VT::number, D, &Port::tx_discards,    W, "3.7.1.21"},
    {"rx_discards",       "3.8.1.8",  VT::number, D, &Port::rx_discards,    W, "3.7.1.22"},
    {"invalid_crc",       "3.8.1.9",  VT::number, D, &Port::invalid_crc,    W, "3.7.1.23"},
    {"bad_chars",         "3.8.1.10", VT::number, D, &Port::bad_chars,      W, "3.7.1.24"},
    {"loss_of_signal",    "3.8.1.11", VT::number, D, &Port::loss_of_signal, W, "3.7.1.25"},
    {"loss_of_sync",      "3.8.1.12", VT::number, D, &Port::loss_of_sync,   W, "3.7.1.26"},
    {"link_failures",     "3.8.1.13", VT::number, D, &Port::link_failures,  W, "3.7.1.27"},
    {"tx_frames",         "3.8.1.14", VT::number, D, &Port::tx_frames,      W},
    {"rx_frames",         "3.8.1.15", VT::number, D, &Port::rx_frames,      W},
    {"tx_words",          "3.8.1.16", VT::number, D, &Port::tx_words,       W},
    {"rx_words",          "3.8.1.17", VT::number, D, &Port::rx_words,       W},
    {"error_frames",      "3.8.1.18", VT::number, D, &Port::error_frames,   W},
    {"fcp_input_mb",      "3.8.1.19", VT::number, D, &Port::fcp_input_mb,   W},
    {"fcp_output_mb",     "3.8.1.20", VT::number, D, &Port::fcp_output_mb,  W},
};

constexpr Field<Connector> kConnector[] = {
    {"phys_type",        "3.6.1.2", VT::number, D, &Connector::phys_type},
    {"link_state",       "3.6.1.3", VT::number, D, &Connector::link_state},
    {"connector_type",   "3.6.1.4", VT::number, D, &Connector::connector_type},
    {"link_transitions", "3.6.1.5", VT::number, D, &Connector::link_transitions},
};

constexpr Field<Node> kNode[] = {
    {"port_count",        "4.3.1.2",  VT::number, D, &Node::port_count},
    {"remote_node_count", "4.3.1.3",  VT::number, D, &Node::remote_node_count},
    {"type",              "4.3.1.4",  VT::text,   A, &Node::type},
    {"vendor",            "4.3.1.5",  VT::text,   A, &Node::vendor},
    {"fcp_enabled",       "4.3.1.7",  VT::number, A, &Node::fcp_enabled},
    {"send_ops",          "4.3.1.9",  VT::number, D, &Node::send_ops},
    {"rcv_ops",           "4.3.1.10", VT::number, D, &Node::rcv_ops},
    {"send_bytes",        "4.3.1.11", VT::number, D, &Node::send_bytes},
    {"rcv_bytes",         "4.3.1.12", VT::number, D, &Node::rcv_bytes},
    {"send_errors",       "4.3.1.13", VT::number, D, &Node::send_errors},
    {"rcv_errors",        "4.3.1.14", VT::number, D, &Node::rcv_errors},
    {"send_discards",     "4.3.1.15", VT::number, D, &Node::send_discards},
    {"rcv_discards",      "4.3.1.16", VT::number, D, &Node::rcv_discards},
    {"io_metrics",        "4.3.1.17", VT::text,   D, &Node::io_metrics},
    {"mb_metrics",        "4.3.1.18", VT::text,   D, &Node::mb_metrics},
};

constexpr Field<NodeFcp> kNodeFcp[] = {
    {"name",          "4.4.1.1",  VT::text,   D, &NodeFcp::name},
    {"status",        "4.4.1.2",  VT::text,   D, &NodeFcp::status},
    {"class_prefs",   "4.4.1.3",  VT::text,   D, &NodeFcp::class_prefs},
    {"send_ops",      "4.4.1.6",  VT::number, D, &NodeFcp::send_ops},
    {"rcv_ops",       "4.4.1.7",  VT::number, D, &NodeFcp::rcv_ops},
    {"send_bytes",    "4.4.1.8",  VT::number, D, &NodeFcp::send_bytes},
    {"rcv_bytes",     "4.4.1.9",  VT::number, D, &NodeFcp::rcv_bytes},
    {"send_errors",   "4.4.1.10", VT::number, D, &NodeFcp::send_errors},
    {"rcv_errors",    "4.4.1.11", VT::number, D, &NodeFcp::rcv_errors},
    {"send_discards", "4.4.1.12", VT::number, D, &NodeFcp::send_discards},
    {"rcv_discards",  "4.4.1.13", VT::number, D, &NodeFcp::rcv_discards},
};

constexpr Field<RemoteNode> kRemote[] = {
    {"port_count", "4.8.1.1", VT::number, D, &RemoteNode::port_count},
    {"type",       "4.8.1.2", VT::hex,    D, &RemoteNode::type},
    {"classes",    "4.8.1.3", VT::hex,    D, &RemoteNode::classes},
};

constexpr Field<RemoteScsi> kRemoteScsi[] = {
    {"service_class", "4.9.1.1", VT::number, D, &RemoteScsi::service_class},
    {"target_id",     "4.9.1.2", VT::number, D, &RemoteScsi::target_id},
    {"blocked",       "4.9.1.3", VT::number, D, &RemoteScsi::blocked},
    {"lun_count",     "4.9.1.4", VT::number, D, &RemoteScsi::lun_count},
    {"scsi_type",     "4.9.1.6", VT::number, D, &RemoteScsi::scsi_type},
};

constexpr Field<RemotePort> kRemotePort[] = {
    {"fc_address", "4.12.1.1", VT::hex, D, &RemotePort::fc_address},
};

constexpr Field<Lun> kLun[] = {
    {"scsi2",          "4.13.1.2",  VT::number, D, &Lun::scsi2},
    {"scsi3",          "4.13.1.3",  VT::hex,    D, &Lun::scsi3},
    {"inquiry",        "4.13.1.5",  VT::text,   D, &Lun::inquiry},
    {"inquiry_octets", "4.13.1.10", VT::hex,    D, &Lun::inquiry_octets},
};
// clang-format on

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_hex);
}

bool parse_decimal(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (*first == '+') return false;
  auto [ptr, ec] = std::from_chars(first, last, *out, 10);
  return ec == std::errc() && ptr == last;
}

}  // namespace

// clang-format off
std::span<const Field<Host>> host_fields() { return kHost; }
std::span<const Field<Adapter>> adapter_fields() { return kAdapter; }
std::span<const Field<Port>> port_fields() { return kPort; }
std::span<const Field<Connector>> connector_fields() { return kConnector; }
std::span<const Field<Node>> node_fields() { return kNode; }
std::span<const Field<NodeFcp>> node_fcp_fields() { return kNodeFcp; }
std::span<const Field<RemoteNode>> remote_fields() { return kRemote; }
std::span<const Field<RemoteScsi>> remote_scsi_fields() { return kRemoteScsi; }
std::span<const Field<RemotePort>> remote_port_fields() { return kRemotePort; }
std::span<const Field<Lun>> lun_fields() { return kLun; }
// clang-format on

namespace {

template <class Group>
void add_paths(std::vector<TreePath>& out, const std::string& at,
               std::span<const Field<Group>> fields) {
  for (const Field<Group>& f : fields) {
    out.push_back({f.suffix, at + f.key});
    if (f.fallback) out.push_back({f.fallback, at + f.key, true});
  }
}

}  // namespace

std::vector<TreePath> tree_paths() {
  const std::string adapter = "adapters[].";
  const std::string port = adapter + "ports[].";
  const std::string node = "nodes[].";
  const std::string remote = node + "remote_nodes[].";
  std::vector<TreePath> out;
  add_paths(out, "host.", host_fields());
  out.push_back({kAdapterCountOid, "adapter_count"});
  out.push_back({kAdapterNameOid, adapter + "name"});
  add_paths(out, adapter, adapter_fields());
  out.push_back({kAdapterPortOid, port + "wwn"});
  add_paths(out, port, port_fields());
  add_paths(out, port + "connectors[].", connector_fields());
  out.push_back({kNodeCountOid, "node_count"});
  out.push_back({kNodeWwnOid, node + "wwn"});
  add_paths(out, node, node_fields());
  add_paths(out, node + "fcp.", node_fcp_fields());
  out.push_back({kNodePortOid, node + "ports[].wwn"});
  out.push_back({kRemoteWwnOid, remote + "wwn"});
  add_paths(out, remote, remote_fields());
  add_paths(out, remote + "scsi.", remote_scsi_fields());
  out.push_back({kRemotePortOid, remote + "ports[].wwn"});
  add_paths(out, remote + "ports[].", remote_port_fields());
  add_paths(out, remote + "luns[].", lun_fields());
  out.push_back({"5.1.0", "events.size"});
  out.push_back({"5.2.1.3", "events.reads[]"});
  return out;
}

void set_reply(Value& v, std::string_view reply) {
  // The agent sends an empty value as one zero byte.
  if (reply.size() == 1 && reply[0] == '\0') reply = {};
  v.has_raw = true;
  v.raw.assign(reply);
  v.text.clear();
  v.number = 0;
  v.error.clear();
  if (reply.substr(0, kErrorPrefix.size()) == kErrorPrefix) {
    v.error = std::string(reply.substr(kErrorPrefix.size()));
    v.status = v.error.starts_with(kNotYet) || v.error == kNotByDriver ? ValueStatus::unsupported
                                                                       : ValueStatus::error;
    return;
  }
  switch (v.type) {
    case ValueType::number:
      if (!parse_decimal(reply, &v.number)) {
        v.status = ValueStatus::invalid;
        v.error = "not a decimal number";
        return;
      }
      break;
    case ValueType::hex:
      if (!all_hex(reply)) {
        v.status = ValueStatus::invalid;
        v.error = "not hex digits";
        return;
      }
      break;
    case ValueType::wwn:
      if (reply.size() != kWwnDigits || !all_hex(reply)) {
        v.status = ValueStatus::invalid;
        v.error = "not a WWN of 16 hex digits";
        return;
      }
      break;
    case ValueType::text:
      break;
  }
  v.status = ValueStatus::ok;
  v.text = v.raw;
}

void set_failed(Value& v, std::string reason) {
  v.status = ValueStatus::failed;
  v.has_raw = false;
  v.raw.clear();
  v.text.clear();
  v.error = std::move(reason);
}

void set_skipped(Value& v, std::string reason) {
  set_failed(v, std::move(reason));
  v.status = ValueStatus::skipped;
}

const char* status_name(ValueStatus status) {
  switch (status) {
    case ValueStatus::ok:
      return "ok";
    case ValueStatus::error:
      return "error";
    case ValueStatus::unsupported:
      return "unsupported";
    case ValueStatus::invalid:
      return "invalid";
    case ValueStatus::failed:
      return "failed";
    case ValueStatus::skipped:
      return "skipped";
  }
  return "?";
}

const char* type_name(ValueType type) {
  switch (type) {
    case ValueType::number:
      return "number";
    case ValueType::text:
      return "text";
    case ValueType::hex:
      return "hex";
    case ValueType::wwn:
      return "wwn";
  }
  return "?";
}

}  // namespace kavclient
