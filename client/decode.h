// The words for the agent's coded values, one table per object, for every client alike:
// port state, speed (with its rate), topology and duplex, connector link state, physical
// and connector kind, a remote node blocked or not; and the class-of-service bit set. The
// texts are those administrators know from hmkcon, but a blocked state is "yes" or "no" in
// lower case (hmkcon's remote listing shows YES and NO). A code a table does not list has
// no text: each client shows such a code its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavclient {

struct Code {
  int64_t code;
  const char* text;
};

// The codes of one object: its suffix (the index components follow it) and its rows.
struct CodeTable {
  const char* suffix;
  std::span<const Code> codes;
};

// Codes the clients act on, beyond showing them.
constexpr int64_t kPortDisabled = 3;  // 3.5.1.5
constexpr int64_t kLinkUp = 1;        // 3.6.1.3
constexpr int64_t kBlocked = 1;       // 4.9.1.3
constexpr int64_t kNotBlocked = 2;    // 4.9.1.3

// Speed code 1 is 12.5 MB/s; each listed code n is n times that.
constexpr double kSpeedUnitBytes = 12.5e6;

extern const CodeTable kPortStates;      // 3.5.1.5
extern const CodeTable kPortSpeeds;      // 3.5.1.3
extern const CodeTable kPortDuplexes;    // 3.5.1.4
extern const CodeTable kPortTopologies;  // 3.7.1.1
extern const CodeTable kLinkStates;      // 3.6.1.3
extern const CodeTable kPhysTypes;       // 3.6.1.2
extern const CodeTable kConnectorTypes;  // 3.6.1.4
extern const CodeTable kBlockedStates;   // 4.9.1.3

// Every table, in suffix order.
std::span<const CodeTable* const> code_tables();
// The table of an object suffix ("3.5.1.5"); null for an object without codes.
const CodeTable* code_table(std::string_view suffix);
// The text of a code; null when the table does not list it.
const char* code_text(const CodeTable& table, int64_t code);

// A port speed code in bytes per second; nullopt for a code the speed table does not list.
std::optional<double> speed_bytes(int64_t code);

// The class-of-service bit set of 3.7.1.13 (hex digits, bit n for class n) as
// "Class 2, Class 3"; "" for no bit; text that is not 1 to 16 hex digits comes back as it is.
std::string classes_text(std::string_view hex);
// The same bit set as a number; nullopt for text that is not 1 to 16 hex digits.
std::optional<uint64_t> classes_bits(std::string_view hex);

}  // namespace kavclient
