// The object list, from the clients' copy of the agent's object tables
// (client/object_table.h, written from the agent's tables at build time).
#include "kavctl/objects.h"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "client/object_table.h"
#include "client/tree.h"
#include "client/tree_json.h"
#include "fcmsg/fcmsg.h"

namespace kavctl {

namespace {

struct ObjectName {
  const char* suffix;  // or a group's path
  const char* name;
};

// The groups of the tree's JSON form by the names client/README.md gives them.
// clang-format off
constexpr ObjectName kGroupNames[] = {
    {"host",                            "host"},
    {"adapters[]",                      "adapter"},
    {"adapters[].ports[]",              "port"},
    {"adapters[].ports[].connectors[]", "connector"},
    {"nodes[]",                         "node"},
    {"nodes[].fcp",                     "node fcp"},
    {"nodes[].ports[]",                 "node port"},
    {"nodes[].remote_nodes[]",          "remote node"},
    {"nodes[].remote_nodes[].scsi",     "remote scsi"},
    {"nodes[].remote_nodes[].ports[]",  "remote port"},
    {"nodes[].remote_nodes[].luns[]",   "LUN"},
    {"events",                          "events"},
};
// clang-format on

// Objects outside the tree, named in the style of the tree's keys.
// clang-format off
constexpr ObjectName kOutsideNames[] = {
    {"1.1.0",    "driver revision"},
    {"2.1.0",    "host hostname"},
    {"2.2.0",    "host ip_address"},
    {"2.5.0",    "host mgmt_port"},
    {"2.10.0",   "host log_level"},
    {"2.12.0",   "host new_state"},
    {"3.7.1.5",  "port mac"},
    {"3.7.1.6",  "port factory_mac"},
    {"3.7.1.8",  "port use_hard_address"},
    {"3.7.1.9",  "port requested_fc_address"},
    {"3.7.1.10", "port loop_member"},
    {"3.7.1.11", "port max_frame_size"},
    {"3.7.1.12", "port frame_size"},
    {"3.7.1.21", "port tx_discards"},
    {"3.7.1.22", "port rx_discards"},
    {"3.7.1.23", "port rx_crc_errors"},
    {"3.7.1.24", "port rx_bad_chars"},
    {"3.7.1.25", "port loss_of_signal"},
    {"3.7.1.26", "port loss_of_sync"},
    {"3.7.1.27", "port link_failures"},
    {"4.3.1.1",  "node node_wwn"},
    {"4.3.1.6",  "node model"},
    {"4.3.1.8",  "node ip_enabled"},
    {"4.4.1.4",  "node fcp target_throttle"},
    {"4.4.1.5",  "node fcp lun_throttle"},
    {"4.5.1.1",  "node ip name"},
    {"4.5.1.2",  "node ip state"},
    {"4.5.1.3",  "node ip status"},
    {"4.5.1.4",  "node ip mtu"},
    {"4.5.1.5",  "node ip arp_hw_type"},
    {"4.5.1.6",  "node ip class_prefs"},
    {"4.5.1.7",  "node ip send_ops"},
    {"4.5.1.8",  "node ip rcv_ops"},
    {"4.5.1.9",  "node ip send_bytes"},
    {"4.5.1.10", "node ip rcv_bytes"},
    {"4.5.1.11", "node ip send_errors"},
    {"4.5.1.12", "node ip rcv_errors"},
    {"4.5.1.13", "node ip send_discards"},
    {"4.5.1.14", "node ip rcv_discards"},
    {"4.9.1.5",  "remote scsi fc_echo"},
    {"4.10.1.1", "remote ip class"},
    {"4.10.1.2", "remote ip mac_address"},
    {"4.10.1.3", "remote ip ip_address"},
    {"4.10.1.4", "remote ip name"},
    {"4.10.1.5", "remote ip icmp_echo"},
    {"4.13.1.4", "LUN blocked"},
    {"4.13.1.6", "LUN test_unit_ready"},
    {"4.13.1.7", "LUN inquiry_op"},
    {"4.13.1.8", "LUN read_capacity"},
    {"4.13.1.9", "LUN reserved"},
    {"5.3.0",    "events entry"},
};
// clang-format on

struct KindName {
  char kind;
  const char* placeholder;
};

// The index kind letters of the object tables and the placeholder each stands for.
// clang-format off
constexpr KindName kKindNames[] = {
    {'A', "NAME"},
    {'I', "n"},
    {'N', "NODEWWN"},
    {'P', "PORTWWN"},
    {'R', "REMOTEWWN"},
    {'O', "OFFSET"},
    {'S', "COUNT"},
};

struct TypeName {
  int32_t type;
  const char* name;
  bool sized;  // the size is shown
};

constexpr TypeName kTypeNames[] = {
    {FCT_INT,    "int",    false},
    {FCT_UINT,   "uint",   false},
    {FCT_OCTETS, "octets", true},
    {FCT_STRING, "string", true},
    {FCT_UINT8,  "uint8",  false},
    {FCT_UINT16, "uint16", false},
    {FCT_HEX32,  "hex32",  false},
    {FCT_HEX24,  "hex24",  false},
    {FCT_UINT64, "uint64", false},
};
// clang-format on

}  // namespace

std::string object_name(const std::string& suffix, const std::string& tree) {
  if (tree.empty()) {
    for (const ObjectName& n : kOutsideNames)
      if (suffix == n.suffix) return n.name;
    return "";
  }
  size_t dot = tree.rfind('.');
  if (dot == std::string::npos) return tree;  // a top-level key: adapter_count
  std::string group = tree.substr(0, dot);
  for (const ObjectName& g : kGroupNames)
    if (group == g.suffix) return std::string(g.name) + " " + tree.substr(dot + 1);
  return group + " " + tree.substr(dot + 1);
}

std::vector<ObjectInfo> object_list() {
  std::map<std::string, std::string> paths;
  std::set<std::string> twins;  // 32-bit counters whose path names their 64-bit twin first
  for (const kavclient::TreePath& p : kavclient::tree_paths()) {
    paths[p.suffix] = p.path;
    if (p.twin) twins.insert(p.suffix);
  }
  std::vector<ObjectInfo> out;
  for (const kavclient::ObjectRow& row : kavclient::object_rows()) {
    ObjectInfo o;
    o.suffix = row.suffix;
    o.kinds = row.kinds;
    o.get = row.get;
    o.set = row.set;
    o.value_type = row.value_type;
    o.value_size = row.value_size;
    if (row.get_handler != nullptr) o.get_name = row.get_handler;
    if (row.set_handler != nullptr) o.set_name = row.set_handler;
    if (row.fcp_object != nullptr) o.fcp_object = row.fcp_object;
    auto path = paths.find(o.suffix);
    if (o.get && path != paths.end()) o.tree = path->second;
    o.name = object_name(o.suffix, o.tree);
    if (twins.count(o.suffix)) o.name += " (32-bit)";
    out.push_back(std::move(o));
  }
  return out;
}

std::string oid_template(const ObjectInfo& o) {
  std::string t = o.suffix;
  for (char k : o.kinds) {
    const char* name = "?";
    for (const KindName& kn : kKindNames) {
      if (kn.kind == k) name = kn.placeholder;
    }
    t += ".";
    t += name;
  }
  return t;
}

std::string type_text(const ObjectInfo& o) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == o.value_type) {
      return t.sized ? std::string(t.name) + "(" + std::to_string(o.value_size) + ")" : t.name;
    }
  }
  return "?";
}

void print_objects(FILE* out, bool json, bool verbose) {
  std::vector<ObjectInfo> list = object_list();
  if (json) {
    nlohmann::json arr = nlohmann::json::array();
    for (const ObjectInfo& o : list) {
      nlohmann::json j = {{"oid", o.suffix},  {"template", oid_template(o)},
                          {"index", o.kinds}, {"get", o.get},
                          {"set", o.set},     {"type", type_text(o)}};
      j["name"] = o.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.name);
      j["get_handler"] = o.get ? nlohmann::json(o.get_name) : nlohmann::json(nullptr);
      j["set_handler"] = o.set ? nlohmann::json(o.set_name) : nlohmann::json(nullptr);
      j["fcp_object"] =
          o.fcp_object.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.fcp_object);
      j["tree"] = o.tree.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.tree);
      arr.push_back(std::move(j));
    }
    fprintf(out, "%s\n", kavclient::dump_json(arr, 2).c_str());
    return;
  }
  size_t wt = 0, wn = 0, wy = 0, wh = 0;
  std::vector<std::string> handlers;
  for (const ObjectInfo& o : list) {
    std::string handler = o.get ? o.get_name : o.set_name;
    if (o.get && o.set && o.set_name != o.get_name) handler += ", " + o.set_name;
    if (!o.fcp_object.empty()) handler += " (" + o.fcp_object + ")";
    handlers.push_back(handler);
    wt = std::max(wt, oid_template(o).size());
    wn = std::max(wn, std::max<size_t>(o.name.size(), 4));
    wy = std::max(wy, type_text(o).size());
    wh = std::max(wh, handler.size());
  }
  fprintf(out,
          "# objects under .1.3.6.1.4.1.32473.3. (index: A adapter name, I number, "
          "N node WWN, P port WWN, R remote node WWN, O offset, S count)\n");
  // The handler column only under --verbose: the agent's function names are its own.
  auto row = [&](const std::string& oid, const std::string& index, const char* access,
                 const std::string& type, const std::string& name, const std::string& handler,
                 const std::string& tree) {
    fprintf(out, "%-*s  %-5s  %-7s  %-*s  %-*s  ", static_cast<int>(wt), oid.c_str(),
            index.c_str(), access, static_cast<int>(wy), type.c_str(), static_cast<int>(wn),
            name.c_str());
    if (verbose) fprintf(out, "%-*s  ", static_cast<int>(wh), handler.c_str());
    fprintf(out, "%s\n", tree.c_str());
  };
  row("OID", "INDEX", "ACCESS", "TYPE", "NAME", "HANDLER", "TREE");
  for (size_t i = 0; i < list.size(); ++i) {
    const ObjectInfo& o = list[i];
    const char* access = o.get && o.set ? "get,set" : (o.get ? "get" : "set");
    row(oid_template(o), o.kinds.empty() ? "-" : o.kinds, access, type_text(o),
        o.name.empty() ? "-" : o.name, handlers[i], o.tree.empty() ? "-" : o.tree);
  }
}

}  // namespace kavctl
