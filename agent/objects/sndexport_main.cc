// sndexport OUT: writes the object tables as the clients see them (client/object_table.h)
// to the C++ source OUT, at build time, so that kavctl and kavsnmp list and check the
// agent's objects without linking the agent. The get and set rows of a suffix become one
// row, in OID order; the handlers are named by sndnames.cc ("?" for one it lacks, which
// sndexport_test reports). OUT is replaced whole or not at all.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "agent/objects/sndflow.h"
#include "agent/objects/sndnames.h"
#include "agent/objects/sndtab.h"
#include "agent/server/fclog.h"
#include "fcmsg/fcmsg.h"

namespace {

// Component-wise order of two suffixes ("3.5.1.10" after "3.5.1.9").
bool oid_less(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    size_t ae = a.find('.'), be = b.find('.');
    unsigned long x = std::strtoul(std::string(a.substr(0, ae)).c_str(), nullptr, 10);
    unsigned long y = std::strtoul(std::string(b.substr(0, be)).c_str(), nullptr, 10);
    if (x != y) return x < y;
    a = ae == std::string_view::npos ? std::string_view() : a.substr(ae + 1);
    b = be == std::string_view::npos ? std::string_view() : b.substr(be + 1);
  }
  return a.size() < b.size();
}

struct Merged {
  const snd_sw_entry* first = nullptr;  // the get row where there is one
  const snd_sw_entry* get = nullptr;
  const snd_sw_entry* set = nullptr;
  const char* fcp_object = nullptr;
};

bool generic_fcp(const snd_sw_entry& row) {
  return row.handler == snd_get_fcp_msg || row.handler == snd_set_fcp_msg;
}

// A C++ string literal of text (names and suffixes hold no quote or backslash, but the
// writer does not rely on it).
std::string literal(const char* text) {
  if (text == nullptr) return "nullptr";
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

std::string handler_literal(const snd_sw_entry* row) {
  if (row == nullptr) return "nullptr";
  const char* name = snd_handler_name(row->handler);
  return literal(name != nullptr ? name : "?");
}

void write_rows(FILE* out) {
  auto less = [](const char* a, const char* b) { return oid_less(a, b); };
  std::map<const char*, Merged, decltype(less)> by_oid(less);
  for (const snd_sw_entry* table : {snd_getsw, snd_setsw}) {
    for (const snd_sw_entry* row = table; row->oid != nullptr; ++row) {
      Merged& m = by_oid[row->oid];
      if (m.first == nullptr) m.first = row;
      (table == snd_getsw ? m.get : m.set) = row;
      if (generic_fcp(*row) && m.fcp_object == nullptr) m.fcp_object = fm_fcp_object_name(row->arg);
    }
  }
  fprintf(out, "const ObjectRow kObjectRows[] = {\n");
  for (const auto& [oid, m] : by_oid) {
    const snd_sw_entry& r = *m.first;
    std::string kinds(r.index_kinds, static_cast<size_t>(r.index_cnt > 0 ? r.index_cnt : 0));
    fprintf(out, "    {%s, %s, %s, %s, %d, %u, %s, %s, %s},\n", literal(oid).c_str(),
            literal(kinds.c_str()).c_str(), m.get ? "true" : "false", m.set ? "true" : "false",
            static_cast<int>(r.value_type), static_cast<unsigned>(r.value_size),
            handler_literal(m.get).c_str(), handler_literal(m.set).c_str(),
            literal(m.fcp_object).c_str());
  }
  fprintf(out, "};\n\n");
}

void write_codes(FILE* out, const char* array, std::initializer_list<int> codes,
                 const char* (*name)(int)) {
  fprintf(out, "const EventCode %s[] = {\n", array);
  for (int c : codes) fprintf(out, "    {%d, %s},\n", c, literal(name(c)).c_str());
  fprintf(out, "};\n\n");
}

void write_table(FILE* out) {
  fprintf(out,
          "// Written by sndexport (agent/objects/sndexport_main.cc) from the agent's object\n"
          "// tables at build time; not to be edited.\n"
          "#include \"client/object_table.h\"\n\n"
          "namespace kavclient {\n\nnamespace {\n\n"
          "// clang-format off\n");
  write_rows(out);
  write_codes(out, "kEventSources", {FCLOG_ZUL, FCLOG_DRV, FCLOG_HMS}, fclog_source);
  write_codes(out, "kEventSeverities",
              {FCLOG_ALARM, FCLOG_ERROR, FCLOG_WARNG, FCLOG_NOTCE, FCLOG_DEBUG}, fclog_severity);
  fprintf(out,
          "// clang-format on\n\n}  // namespace\n\n"
          "std::span<const ObjectRow> object_rows() { return kObjectRows; }\n"
          "std::span<const EventCode> event_sources() { return kEventSources; }\n"
          "std::span<const EventCode> event_severities() { return kEventSeverities; }\n\n"
          "}  // namespace kavclient\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sndexport OUT.cc\n");
    return 2;
  }
  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = fopen(tmp.c_str(), "w");
  if (out == nullptr) {
    fprintf(stderr, "sndexport: %s: %s\n", tmp.c_str(), strerror(errno));
    return 1;
  }
  write_table(out);
  bool written = !ferror(out);
  if (fclose(out) != 0) written = false;
  if (!written || rename(tmp.c_str(), argv[1]) != 0) {
    fprintf(stderr, "sndexport: %s: %s\n", argv[1], strerror(errno));
    remove(tmp.c_str());
    return 1;
  }
  return 0;
}
