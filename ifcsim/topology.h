// The simulated Fibre Channel world: adapters, their port and local node, the remote nodes
// each local node sees with their ports and LUNs. Read from and written to JSON.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ifcsim {

using wwn_t = std::array<uint8_t, 8>;

// A counter that advances with time: base + rate per second since the simulator started.
struct sim_counter {
  double base = 0;
  double rate = 0;
  uint32_t at(double seconds) const;    // the low 32 bits, as the 32-bit objects show it
  uint64_t at64(double seconds) const;  // the whole count (64-bit counters)
};

struct sim_lun {
  uint32_t scsi2 = 0;       // SCSI-2 LUN number
  wwn_t scsi3{};            // 8-byte SCSI-3 LUN address
  std::string description;  // inquiry text
  wwn_t octets{};           // the first 8 inquiry bytes
};

struct sim_remote_port {
  wwn_t wwn{};
  uint32_t fc_address = 0;  // 24 bits
};

struct sim_remote_node {
  wwn_t wwn{};
  uint32_t type = 0;          // remote node type bit set
  uint32_t class_num = 3;     // class of service number
  int32_t target_id = -1;     // SCSI target id
  uint32_t blocked = 0;       // 0 not blocked
  int32_t service_class = 3;  // FCP object 13
  int32_t scsi_type = 0;      // FCP object 18
  std::vector<sim_remote_port> ports;
  std::vector<sim_lun> luns;
};

struct sim_port {
  wwn_t wwn{};
  wwn_t factory_wwn{};
  uint32_t speed = 2;
  uint32_t state = 1;
  std::string vendor, revision, serial_number, description, version;
  uint32_t topology = 1;
  uint32_t usr_topology = 0;
  uint32_t classes = 3;
  uint32_t phys_type = 1;
  uint32_t connector_type = 1;
  uint32_t link_state = 1;
  uint32_t fc_address = 0;
  sim_counter tx_seqs, rx_seqs, tx_bytes, rx_bytes, tx_errors, rx_errors, link_transitions;
  // Kept only by a driver with the port layer's extension.
  sim_counter tx_discards, rx_discards, invalid_crc, bad_chars, loss_of_signal, loss_of_sync,
      link_failures, tx_frames, rx_frames, tx_words, rx_words, error_frames, fcp_input_mb,
      fcp_output_mb;
  // false: the port answers every message of the extension with "not kept", as a driver
  // without it would (the agent then answers those objects not supported).
  bool extended_counters = true;
};

// The counters of a port by their JSON name (topology files, the "raise" command).
struct sim_port_counter {
  const char* name;
  sim_counter sim_port::*member;
};
// clang-format off
inline constexpr sim_port_counter sim_port_counters[] = {
  {"tx_seqs",          &sim_port::tx_seqs},
  {"rx_seqs",          &sim_port::rx_seqs},
  {"tx_bytes",         &sim_port::tx_bytes},
  {"rx_bytes",         &sim_port::rx_bytes},
  {"tx_errors",        &sim_port::tx_errors},
  {"rx_errors",        &sim_port::rx_errors},
  {"link_transitions", &sim_port::link_transitions},
  {"tx_discards",      &sim_port::tx_discards},
  {"rx_discards",      &sim_port::rx_discards},
  {"invalid_crc",      &sim_port::invalid_crc},
  {"bad_chars",        &sim_port::bad_chars},
  {"loss_of_signal",   &sim_port::loss_of_signal},
  {"loss_of_sync",     &sim_port::loss_of_sync},
  {"link_failures",    &sim_port::link_failures},
  {"tx_frames",        &sim_port::tx_frames},
  {"rx_frames",        &sim_port::rx_frames},
  {"tx_words",         &sim_port::tx_words},
  {"rx_words",         &sim_port::rx_words},
  {"error_frames",     &sim_port::error_frames},
  {"fcp_input_mb",     &sim_port::fcp_input_mb},
  {"fcp_output_mb",    &sim_port::fcp_output_mb},
};
// clang-format on
// The counter named name; null for another name.
const sim_port_counter* find_port_counter(const std::string& name);

struct sim_node {
  wwn_t wwn{};
  std::string name;         // FCP object 2
  std::string status;       // FCP object 3
  std::string class_prefs;  // FCP object 4
  sim_counter send_ops, rcv_ops, send_bytes, rcv_bytes, send_errors, rcv_errors, send_discard,
      rcv_discard;
  std::vector<sim_remote_node> remote_nodes;
};

struct sim_adapter {
  std::string name;  // carries the bus location, e.g. ifc@1,0
  std::string bus_name;
  std::string model;
  uint32_t duplex = 2;
  sim_port port;
  sim_node node;
};

struct sim_topology {
  uint32_t fcp_manual_id = 0;
  std::vector<sim_adapter> adapters;
  std::vector<std::string> faults;  // control commands run at start
};

// The built-in topology.
sim_topology default_topology();

// JSON text <-> topology. parse returns false with a reason in *err.
bool topology_from_json(const std::string& text, sim_topology* out, std::string* err);

// The largest topology file read (a built-in topology is about 8 KiB).
inline constexpr size_t kTopologyFileMax = 16u << 20;
inline constexpr const char* kTopologyFileMaxText = "16 MiB";

// The text of a topology file: a regular file of at most kTopologyFileMax bytes (a device,
// FIFO or directory could block or never end). false with the reason in *err.
bool topology_file_text(const std::string& path, std::string* text, std::string* err);
std::string topology_to_json(const sim_topology& t, int indent = 2);

// 16 hex digits <-> raw WWN.
bool wwn_from_text(const std::string& text, wwn_t* out);
std::string wwn_text(const wwn_t& w);

}  // namespace ifcsim
