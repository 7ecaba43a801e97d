// Attribute files of the kernel's sysfs as kavfcd reads them: one bounded read of a regular
// file, and the parsers of the texts the Fibre Channel transport class writes (WWNs and
// counters in 0x hex, port ids, speeds, port states and types, classes of service, SCSI
// addresses). A file that is missing, empty, unreadable, not a regular file or garbled
// gives no value and a reason; nothing here ever turns a bad file into a zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavfcd {

using wwn_t = std::array<uint8_t, 8>;

// The text of an attribute file with its line end taken off; nullopt with the reason in
// *why (errno text, "empty", "not a regular file", "longer than 4096 bytes").
std::optional<std::string> read_attr(const std::string& path, std::string* why);

// "0x" and 1 to 16 hex digits (what the kernel prints with %llx or %#llx).
std::optional<uint64_t> parse_hex64(std::string_view text);
// A WWN: "0x" and 16 hex digits at most, as the kernel writes port_name and node_name.
std::optional<wwn_t> parse_wwn(std::string_view text);
// A 24-bit Fibre Channel address: "0x" and at most 6 hex digits.
std::optional<uint32_t> parse_port_id(std::string_view text);
// A decimal number without sign that fits 64 bits.
std::optional<uint64_t> parse_dec64(std::string_view text);
// "8 Gbit" (also "1 Gbit, 2 Gbit, 4 Gbit": the last) as the tree's speed code: one unit is
// 12.5 MB/s, so a Fibre Channel gigabit (100 MB/s) is 8; nullopt for "unknown",
// "Not Negotiated" or anything else.
std::optional<uint32_t> parse_speed(std::string_view text);
// port_state: 1 for "Online", 0 for the states in which the link does not carry traffic;
// nullopt for "Unknown" or a text the kernel does not write.
std::optional<uint32_t> parse_port_state(std::string_view text);
// port_type as the driver's topology code (0 private loop, 1 public loop, 2 point to point,
// 3 fabric); nullopt for "Unknown", "Other" or an unknown text.
std::optional<uint32_t> parse_port_type(std::string_view text);
// supported_classes ("Class 3", "Class 2, Class 3"): the first class number listed.
std::optional<uint32_t> parse_class(std::string_view text);

// A SCSI address H:C:T:L.
struct scsi_addr {
  uint32_t host = 0, channel = 0, target = 0;
  uint64_t lun = 0;
};
std::optional<scsi_addr> parse_hctl(std::string_view text);
// The 8-byte SCSI-3 LUN address of a Linux LUN number (the kernel's int_to_scsilun).
wwn_t scsilun_bytes(uint64_t lun);

// "0000:41:00.1" -> domain, bus, device, function.
struct pci_addr {
  uint32_t domain = 0, bus = 0, device = 0, function = 0;
};
std::optional<pci_addr> parse_pci(std::string_view text);

}  // namespace kavfcd
