// Index components of the agent's object identifiers as SNMP sub-identifiers, both ways:
// a WWN is 8 sub-identifiers of its bytes, an adapter name its length and then one
// sub-identifier per character, a number itself. The kinds are the agent's index letters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavsnmp {

using Oid = std::vector<uint32_t>;

constexpr size_t kWwnBytes = 8;
constexpr size_t kMaxAdapterName = 63;  // the agent's room for an adapter name component

// The sub-identifiers of an index text ("ifc@1,0.0" with kinds "AI"); nullopt when a
// component is not of its kind (a WWN that is not 16 hex digits, a name with a blank or
// "." or longer than kMaxAdapterName, a number that is not decimal or exceeds 32 bits).
std::optional<Oid> encode_index(std::string_view kinds, std::string_view index_text);

// The agent's index text of sub-identifiers, WWNs in upper case; nullopt when they do not
// make exactly the components of kinds (too few or too many, a byte above 255, a name
// character that the agent cannot take).
std::optional<std::string> decode_index(std::string_view kinds, std::span<const uint32_t> subids);

// Dotted text of an OID, with a leading ".": ".1.3.6.1".
std::string oid_text(std::span<const uint32_t> oid);
// The sub-identifiers of a dotted decimal text (leading "." optional); nullopt if not one.
std::optional<Oid> parse_oid(std::string_view text);

}  // namespace kavsnmp
