// The agent's object tree as a client sees it after a scan: host facts, adapters with
// their ports and connectors, local nodes with their FCP view, remote nodes with their
// ports, SCSI target data and LUNs, and the event log. Every value keeps the agent's
// raw reply; an error reply stays an error on that value. The field tables below name
// each value's JSON key and object suffix once, for the scan (client/scan.h) and the
// JSON form (client/tree_json.h) alike; client/README.md documents that form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/target.h"

namespace kavclient {

// Caps on the counts an agent reports: a larger count is cut to the cap and the
// count's value says so (truncated, cap).
constexpr uint32_t kMaxAdapters = 8;
constexpr uint32_t kMaxNodes = 8;  // local node n belongs to adapter n
constexpr uint32_t kMaxAdapterPorts = 8;
constexpr uint32_t kMaxConnectors = 8;
constexpr uint32_t kMaxNodePorts = 8;
constexpr uint32_t kMaxRemoteNodes = 4096;
constexpr uint32_t kMaxRemotePorts = 64;
constexpr uint32_t kMaxLuns = 4096;

// What a reply is expected to hold.
enum class ValueType {
  number,  // a decimal integer, possibly signed
  text,    // any text
  hex,     // hex digits (addresses, bit sets)
  wwn,     // exactly 16 hex digits
};

enum class ValueStatus {
  ok,           // value holds the reply in its type
  error,        // the agent answered "Error: ..."
  unsupported,  // the agent answered "Error: Not supported yet(...)"
  invalid,      // a reply that is not of the value's type
  failed,       // no reply: the request itself failed (connection, time-out, empty)
  skipped,      // not asked (driver down, FCGET disabled, agent lost, deadline)
};

// One object value.
struct Value {
  std::string oid;  // suffix and indexes after ".1.3.6.1.4.1.32473.3."; empty for REV
  ValueType type = ValueType::text;
  ValueStatus status = ValueStatus::skipped;
  bool has_raw = false;    // a reply arrived (ok, error, unsupported, invalid)
  std::string raw;         // the reply; a lone zero byte (the empty reply) becomes ""
  std::string text;        // ok: the reply as text (also for numbers)
  int64_t number = 0;      // ok and type number: the value
  std::string error;       // not ok: the agent's text after "Error: ", or why not asked
  bool truncated = false;  // a count the scan cut to cap
  uint32_t cap = 0;
  bool wide = false;  // ok: answered by a 64-bit counter object (never wraps at 2^32)

  bool ok() const { return status == ValueStatus::ok; }
};

// Where a value comes from: the driver (one message exchange, may be "Driver not
// opened" or "driver timeout") or the agent itself (fixed texts, host facts).
enum class Source { driver, agent };

// One named value of a group: its JSON key, its object suffix (the group's index
// components follow it), the expected type and where it comes from. A 64-bit counter is
// wide and may name its 32-bit twin as fallback: the scan asks the 64-bit object, and the
// twin only where the agent does not answer the first ("No such member" from an older
// agent, "Not supported yet" from one whose driver does not keep it).
template <class Group>
struct Field {
  const char* key;
  const char* suffix;
  ValueType type;
  Source source;
  Value Group::*member;
  bool wide = false;
  const char* fallback = nullptr;
};

struct Host {
  Value vendor, os, processor, processors, platform, mib_version, agent_version, fcsub_revision,
      fcp_manual_id, uptime_ms;
};

struct Connector {
  uint32_t index = 0;
  Value phys_type, link_state, connector_type, link_transitions;
};

struct Port {
  uint32_t index = 0;
  Value wwn;  // 3.4.1.2.NAME.p: the key of everything below
  Value hardware, speed, duplex, state, net, vendor, revision, serial_number, description,
      driver_version, connector_count, topology, port_wwn, topology_control, factory_wwn,
      fc_address, supported_classes, tx_seqs, rx_seqs, tx_bytes, rx_bytes, tx_errors, rx_errors,
      tx_discards, rx_discards, invalid_crc, bad_chars, loss_of_signal, loss_of_sync, link_failures,
      tx_frames, rx_frames, tx_words, rx_words, error_frames, fcp_input_mb, fcp_output_mb;
  std::vector<Connector> connectors;
};

struct Adapter {
  uint32_t index = 0;
  Value name;  // 3.2.1.2.i: the key of everything below
  Value port_count, bus_type, bus_location, model, loop_duplex;
  std::vector<Port> ports;
};

struct NodeFcp {
  Value name, status, class_prefs, send_ops, rcv_ops, send_bytes, rcv_bytes, send_errors,
      rcv_errors, send_discards, rcv_discards;
};

struct NodePort {
  uint32_t index = 0;
  Value wwn;  // 4.6.1.2.NODE.p
};

struct RemoteScsi {
  Value service_class, target_id, blocked, lun_count, scsi_type;
};

struct RemotePort {
  uint32_t index = 0;
  Value wwn;  // 4.11.1.2.NODE.REMOTE.p
  Value fc_address;
};

struct Lun {
  uint32_t index = 0;
  Value scsi2, scsi3, inquiry, inquiry_octets;
};

struct RemoteNode {
  uint32_t index = 0;
  Value wwn;  // 4.7.1.2.NODE.r
  Value port_count, type, classes;
  RemoteScsi scsi;
  std::vector<RemotePort> ports;
  std::vector<Lun> luns;
};

struct Node {
  uint32_t index = 0;
  Value wwn;  // 4.2.1.2.n: the key of everything below
  Value port_count, remote_node_count, type, vendor, fcp_enabled, send_ops, rcv_ops, send_bytes,
      rcv_bytes, send_errors, rcv_errors, send_discards, rcv_discards, io_metrics, mb_metrics;
  NodeFcp fcp;
  std::vector<NodePort> ports;
  std::vector<RemoteNode> remote_nodes;
};

// One entry line of the Fibre Channel event log:
// "TIME SRC SEVER: TEXT[ - error(N)]", TIME being 20 characters.
struct EventEntry {
  uint64_t offset = 0;  // of the line's first byte in the log file
  std::string line;     // without its line end
  bool parsed = false;  // the fields below hold the line's parts
  std::string time, source, severity, text;
  std::optional<int64_t> error_number;
};

struct Events {
  Value size;                // 5.1.0
  uint64_t offset = 0;       // first byte read
  uint64_t next = 0;         // just after the last whole line read
  bool truncated = false;    // bytes before offset were not read
  bool rewound = false;      // the offset asked for lay beyond the end: read from 0
  std::vector<Value> reads;  // 5.2.1.3.OFFSET.COUNT, in order
  std::vector<EventEntry> entries;
};

struct Agent {
  bool reachable = false;     // REV was answered
  Value revision;             // the REV reply
  std::optional<bool> fcget;  // false: the agent refuses FCGET; unset: not asked
  std::string error;          // why the agent could not be reached, or was lost mid-scan
  ErrorKind error_kind = ErrorKind::none;  // of the request that gave error
};

struct Driver {
  std::optional<bool> up;  // unset: no driver-backed value was asked
  std::string reason;      // down: "Driver not opened" or "driver timeout"
  std::string oid;         // down: the value that showed it
};

struct Tree {
  static constexpr int kFormatVersion = 1;
  std::string target;  // host:port as scanned ([v6]:port)
  std::chrono::system_clock::time_point started;
  std::chrono::microseconds duration{0};
  uint32_t requests = 0;   // values asked (REV included), whether alone or many to a request
  uint32_t exchanges = 0;  // connections made to the agent for them
  bool truncated = false;  // a cap cut some count
  bool limited = false;    // the scan's request limit left values out
  // The deadline cut the scan: values were left unasked for it, or a request it cut short
  // timed out (REV included).
  bool out_of_time = false;
  Agent agent;
  Driver driver;
  Host host;
  Value adapter_count, node_count;  // 3.1.0, 4.1.0
  std::vector<Adapter> adapters;
  std::vector<Node> nodes;
  Events events;
};

// The suffixes of the counts and keys that the scan follows.
constexpr const char* kAdapterCountOid = "3.1.0";   // no index
constexpr const char* kAdapterNameOid = "3.2.1.2";  // .i
constexpr const char* kAdapterPortOid = "3.4.1.2";  // .NAME.p
constexpr const char* kNodeCountOid = "4.1.0";      // no index
constexpr const char* kNodeWwnOid = "4.2.1.2";      // .n
constexpr const char* kNodePortOid = "4.6.1.2";     // .NODEWWN.p
constexpr const char* kRemoteWwnOid = "4.7.1.2";    // .NODEWWN.r
constexpr const char* kRemotePortOid = "4.11.1.2";  // .NODEWWN.REMOTEWWN.p

// Where each scanned object sits in the JSON form: its suffix and a path such as
// "adapters[].ports[].speed", in request order.
struct TreePath {
  std::string suffix;
  std::string path;
  bool twin = false;  // the 32-bit twin, asked where the path's 64-bit object is not answered
};
std::vector<TreePath> tree_paths();

// The field tables, in request order. The index components that follow each suffix:
// host none; adapter ".NAME"; port ".PORTWWN"; connector ".PORTWWN.c"; node and its
// FCP view ".NODEWWN"; remote node and its SCSI data ".NODEWWN.REMOTEWWN"; remote port
// ".NODEWWN.REMOTEWWN.PORTWWN"; LUN ".NODEWWN.REMOTEWWN.l".
std::span<const Field<Host>> host_fields();
std::span<const Field<Adapter>> adapter_fields();
std::span<const Field<Port>> port_fields();
std::span<const Field<Connector>> connector_fields();
std::span<const Field<Node>> node_fields();
std::span<const Field<NodeFcp>> node_fcp_fields();
std::span<const Field<RemoteNode>> remote_fields();
std::span<const Field<RemoteScsi>> remote_scsi_fields();
std::span<const Field<RemotePort>> remote_port_fields();
std::span<const Field<Lun>> lun_fields();

// Fills v from the agent's reply: its raw text, then ok with the value, or error,
// unsupported or invalid.
void set_reply(Value& v, std::string_view reply);
// A request that got no reply, or a value not asked, with the reason.
void set_failed(Value& v, std::string reason);
void set_skipped(Value& v, std::string reason);

const char* status_name(ValueStatus status);  // "ok", "error", ...
const char* type_name(ValueType type);        // "number", "text", "hex", "wwn"

}  // namespace kavclient
