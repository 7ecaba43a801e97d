// The code tables, one row a line, and their look-ups.
#include "client/decode.h"

#include <algorithm>
#include <cctype>

namespace kavclient {

namespace {

constexpr int kMaxClassBits = 64;
constexpr size_t kMaxClassDigits = 16;

// clang-format off
constexpr Code kPortStatesRows[] = {
    {1, "Active"},
    {2, "Standby"},
    {3, "Disabled"},
    {4, "Malfunctioning"},
    {5, "Removed"},
};
constexpr Code kPortSpeedsRows[] = {
    {1, "12.5 MB/s"},
    {2, "25 MB/s"},
    {4, "50 MB/s"},
    {8, "100 MB/s"},
    {16, "200 MB/s"},
    {32, "400 MB/s"},
    {64, "800 MB/s"},
    {128, "1600 MB/s"},
    {256, "3200 MB/s"},
};
constexpr Code kPortDuplexesRows[] = {
    {1, "Half"},
    {2, "Full"},
};
constexpr Code kPortTopologiesRows[] = {
    {1, "Point-to-Point"},
    {2, "Arbitrated Loop"},
    {3, "Fabric"},
    {4, "Public Loop"},
};
constexpr Code kLinkStatesRows[] = {
    {1, "Up"},
    {2, "Down"},
};
constexpr Code kPhysTypesRows[] = {
    {1, "GBIC"},
    {2, "GLM"},
    {3, "Embedded"},
};
constexpr Code kConnectorTypesRows[] = {
    {1, "MM SC"},
    {2, "SM SC"},
    {3, "DB9 Cu"},
    {4, "HSSDC Cu"},
    {5, "RJ-45 Cu"},
    {6, "MM LC"},
    {7, "SM LC"},
};
constexpr Code kBlockedStatesRows[] = {
    {1, "yes"},
    {2, "no"},
};

// clang-format on

}  // namespace

const CodeTable kPortStates{"3.5.1.5", kPortStatesRows};
const CodeTable kPortSpeeds{"3.5.1.3", kPortSpeedsRows};
const CodeTable kPortDuplexes{"3.5.1.4", kPortDuplexesRows};
const CodeTable kPortTopologies{"3.7.1.1", kPortTopologiesRows};
const CodeTable kLinkStates{"3.6.1.3", kLinkStatesRows};
const CodeTable kPhysTypes{"3.6.1.2", kPhysTypesRows};
const CodeTable kConnectorTypes{"3.6.1.4", kConnectorTypesRows};
const CodeTable kBlockedStates{"4.9.1.3", kBlockedStatesRows};

namespace {
const CodeTable* const kTables[] = {
    &kPortSpeeds,
    &kPortDuplexes,
    &kPortStates,
    &kPhysTypes,
    &kLinkStates,
    &kConnectorTypes,
    &kPortTopologies,
    &kBlockedStates,
};
}  // namespace

std::span<const CodeTable* const> code_tables() {
  return kTables;
}

const CodeTable* code_table(std::string_view suffix) {
  for (const CodeTable* t : kTables)
    if (suffix == t->suffix) return t;
  return nullptr;
}

const char* code_text(const CodeTable& table, int64_t code) {
  for (const Code& c : table.codes)
    if (c.code == code) return c.text;
  return nullptr;
}

std::optional<double> speed_bytes(int64_t code) {
  if (code_text(kPortSpeeds, code) == nullptr) return std::nullopt;
  return kSpeedUnitBytes * static_cast<double>(code);
}

std::optional<uint64_t> classes_bits(std::string_view hex) {
  if (hex.empty() || hex.size() > kMaxClassDigits) return std::nullopt;
  uint64_t bits = 0;
  for (char c : hex) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u)) return std::nullopt;
    bits =
        bits * 16 + static_cast<uint64_t>(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
  }
  return bits;
}

std::string classes_text(std::string_view hex) {
  std::optional<uint64_t> bits = classes_bits(hex);
  if (!bits) return std::string(hex);
  std::string out;
  for (int n = 0; n < kMaxClassBits; n++) {
    if (!(*bits >> n & 1)) continue;
    if (!out.empty()) out += ", ";
    out += "Class " + std::to_string(n);
  }
  return out;
}

}  // namespace kavclient
