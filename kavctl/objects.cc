// The object list, read from the agent's object tables. This is the one place where
// kavctl includes the agent's table headers.
#include "kavctl/objects.h"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "agent/objects/sndflow.h"
#include "agent/objects/sndobj.h"
#include "agent/objects/sndtab.h"
#include "client/tree.h"
#include "client/tree_json.h"
#include "fcmsg/fcmsg.h"

namespace kavctl {

namespace {

struct HandlerName {
  snd_handler_t handler;
  const char* name;
};

// Every handler the tables name (a test checks that none is missing), by its own name.
// clang-format off
#define HANDLER(f) {f, #f}
const HandlerName kHandlerNames[] = {
    HANDLER(snd_drv_rev),
    HANDLER(snd_fcsub_rev),
    HANDLER(snd_get_hostname),
    HANDLER(snd_get_ipaddr),
    HANDLER(snd_get_vendor),
    HANDLER(snd_get_hostos),
    HANDLER(snd_get_mgmtport),
    HANDLER(snd_get_processor),
    HANDLER(snd_get_proc_cnt),
    HANDLER(snd_get_tgt_desc),
    HANDLER(snd_get_mib_ver),
    HANDLER(snd_get_log_level),
    HANDLER(snd_get_fcp_manual_id),
    HANDLER(snd_get_new_state),
    HANDLER(snd_get_zul_ver),
    HANDLER(snd_get_tick_cnt),
    HANDLER(snd_get_adapt_cnt),
    HANDLER(snd_get_adapt_name),
    HANDLER(snd_get_adaptport_cnt),
    HANDLER(snd_get_bus_type),
    HANDLER(snd_get_bus_loc),
    HANDLER(snd_get_adaptmodel),
    HANDLER(snd_get_adapt_port),
    HANDLER(snd_get_port_hw),
    HANDLER(snd_get_port_speed),
    HANDLER(snd_get_port_duplex),
    HANDLER(snd_get_port_state),
    HANDLER(snd_get_port_net),
    HANDLER(snd_get_port_vendor),
    HANDLER(snd_get_port_rev),
    HANDLER(snd_get_port_sn),
    HANDLER(snd_get_port_desc),
    HANDLER(snd_get_port_drvr_ver),
    HANDLER(snd_get_conn_cnt),
    HANDLER(snd_get_conn_phy),
    HANDLER(snd_get_conn_link_state),
    HANDLER(snd_get_conn_type),
    HANDLER(snd_get_conn_link_trans),
    HANDLER(snd_get_topology),
    HANDLER(snd_get_fcport_wwn),
    HANDLER(snd_get_top_ctrl),
    HANDLER(snd_get_fcport_fact_wwn),
    HANDLER(snd_get_fcport_mac),
    HANDLER(snd_get_fcport_fact_mac),
    HANDLER(snd_get_fcport_fcaddr),
    HANDLER(snd_get_use_hard_addr),
    HANDLER(snd_get_req_fcp_addr),
    HANDLER(snd_get_loop_member),
    HANDLER(snd_get_max_frm_datasiz),
    HANDLER(snd_get_frm_datasiz),
    HANDLER(snd_get_fcport_supp_classes),
    HANDLER(snd_get_loop_duplex),
    HANDLER(snd_get_fcport_tx_seq),
    HANDLER(snd_get_fcport_rx_seq),
    HANDLER(snd_get_fcport_tx_bytes),
    HANDLER(snd_get_fcport_rx_bytes),
    HANDLER(snd_get_fcport_tx_errs),
    HANDLER(snd_get_fcport_rx_errs),
    HANDLER(snd_get_fcport_tx_disc),
    HANDLER(snd_get_fcport_rx_disc),
    HANDLER(snd_get_fcport_rx_crc),
    HANDLER(snd_get_fcport_rx_badchar),
    HANDLER(snd_get_fcport_loss_of_sig),
    HANDLER(snd_get_fcport_loss_of_sync),
    HANDLER(snd_get_link_fail),
    HANDLER(snd_get_hc_tx_seq),
    HANDLER(snd_get_hc_rx_seq),
    HANDLER(snd_get_hc_tx_bytes),
    HANDLER(snd_get_hc_rx_bytes),
    HANDLER(snd_get_hc_tx_errs),
    HANDLER(snd_get_hc_rx_errs),
    HANDLER(snd_get_hc_tx_disc),
    HANDLER(snd_get_hc_rx_disc),
    HANDLER(snd_get_hc_rx_crc),
    HANDLER(snd_get_hc_rx_badchar),
    HANDLER(snd_get_hc_loss_of_sig),
    HANDLER(snd_get_hc_loss_of_sync),
    HANDLER(snd_get_hc_link_fail),
    HANDLER(snd_get_hc_tx_frames),
    HANDLER(snd_get_hc_rx_frames),
    HANDLER(snd_get_hc_tx_words),
    HANDLER(snd_get_hc_rx_words),
    HANDLER(snd_get_hc_err_frames),
    HANDLER(snd_get_hc_fcp_in_mb),
    HANDLER(snd_get_hc_fcp_out_mb),
    HANDLER(snd_get_node_cnt),
    HANDLER(snd_get_node_id),
    HANDLER(snd_get_node_wwn),
    HANDLER(snd_get_node_port_cnt),
    HANDLER(snd_get_node_remnode_cnt),
    HANDLER(snd_get_node_type),
    HANDLER(snd_get_node_vendor),
    HANDLER(snd_get_node_model),
    HANDLER(snd_get_fcp_enabled),
    HANDLER(snd_get_ip_enabled),
    HANDLER(snd_get_node_snd_ops),
    HANDLER(snd_get_node_rcv_ops),
    HANDLER(snd_get_node_snd_bytes),
    HANDLER(snd_get_node_rcv_bytes),
    HANDLER(snd_get_node_snd_errs),
    HANDLER(snd_get_node_rcv_errs),
    HANDLER(snd_get_node_snd_disc),
    HANDLER(snd_get_node_rcv_disc),
    HANDLER(snd_get_node_io_metrics),
    HANDLER(snd_get_node_mb_metrics),
    HANDLER(snd_get_fcp_targ_throttle),
    HANDLER(snd_get_fcp_lun_throttle),
    HANDLER(snd_get_ipnode_name),
    HANDLER(snd_get_ipnode_state),
    HANDLER(snd_get_ipnode_status),
    HANDLER(snd_get_ip_mtu),
    HANDLER(snd_get_ip_arp_hw_type),
    HANDLER(snd_get_ip_class_pref),
    HANDLER(snd_get_ipnode_snd_ops),
    HANDLER(snd_get_ipnode_rcv_ops),
    HANDLER(snd_get_ipnode_snd_bytes),
    HANDLER(snd_get_ipnode_rcv_bytes),
    HANDLER(snd_get_ipnode_snd_errs),
    HANDLER(snd_get_ipnode_rcv_errs),
    HANDLER(snd_get_ipnode_snd_disc),
    HANDLER(snd_get_ipnode_rcv_disc),
    HANDLER(snd_get_node_port),
    HANDLER(snd_get_remnode_id),
    HANDLER(snd_get_remnode_port_cnt),
    HANDLER(snd_get_remnode_type),
    HANDLER(snd_get_remnode_classes),
    HANDLER(snd_remnode_tgt_info),
    HANDLER(snd_get_rem_ip_class),
    HANDLER(snd_get_rem_mac_addr),
    HANDLER(snd_get_rem_ip_addr),
    HANDLER(snd_get_remnode_name),
    HANDLER(snd_get_remnode_port_id),
    HANDLER(snd_get_remnode_port_fcaddr),
    HANDLER(snd_get_rem_lun_blocked),
    HANDLER(snd_fc_notYet),
    HANDLER(snd_set_mgmtport),
    HANDLER(snd_set_log_level),
    HANDLER(snd_set_fcp_manual_id),
    HANDLER(snd_set_new_state),
    HANDLER(snd_set_port_state),
    HANDLER(snd_set_fcport_wwn),
    HANDLER(snd_set_top_ctrl),
    HANDLER(snd_set_fcport_mac),
    HANDLER(snd_set_use_hard_addr),
    HANDLER(snd_set_req_fcp_addr),
    HANDLER(snd_set_loop_member),
    HANDLER(snd_set_frm_datasiz),
    HANDLER(snd_set_node_wwn),
    HANDLER(snd_set_fcp_enabled),
    HANDLER(snd_set_ip_enabled),
    HANDLER(snd_set_fcp_targ_throttle),
    HANDLER(snd_set_fcp_lun_throttle),
    HANDLER(snd_set_ipnode_state),
    HANDLER(snd_set_ip_mtu),
    HANDLER(snd_set_ip_arp_hw_type),
    HANDLER(snd_set_ip_class_pref),
    HANDLER(snd_set_node_port),
    HANDLER(snd_issue_fc_echo),
    HANDLER(snd_set_rem_ip_class),
    HANDLER(snd_issue_icmp_echo),
    HANDLER(snd_set_rem_lun_num),
    HANDLER(snd_set_rem_lun_blocked),
    HANDLER(snd_issue_test_unit_rdy),
    HANDLER(snd_issue_inquiry_op),
    HANDLER(snd_issue_read_cap_op),
    HANDLER(snd_get_fcp_msg),
    HANDLER(snd_set_fcp_msg),
    HANDLER(fclog_size),
    HANDLER(fclog_read),
    HANDLER(fclog_write_msg),
};
#undef HANDLER
// clang-format on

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

// clang-format off
constexpr KindName kKindNames[] = {
    {SND_KIND_ADAPTER, "NAME"},
    {SND_KIND_INDEX,   "n"},
    {SND_KIND_NODE,    "NODEWWN"},
    {SND_KIND_PORT,    "PORTWWN"},
    {SND_KIND_REMOTE,  "REMOTEWWN"},
    {SND_KIND_OFFSET,  "OFFSET"},
    {SND_KIND_SIZE,    "COUNT"},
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

// Component-wise order of two suffixes ("3.5.1.10" after "3.5.1.9").
bool oid_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ie = a.find('.', i), je = b.find('.', j);
    if (ie == std::string::npos) ie = a.size();
    if (je == std::string::npos) je = b.size();
    unsigned long x = std::stoul(a.substr(i, ie - i)), y = std::stoul(b.substr(j, je - j));
    if (x != y) return x < y;
    i = ie + 1;
    j = je + 1;
  }
  return a.size() - std::min(i, a.size()) < b.size() - std::min(j, b.size());
}

std::string kinds_of(const snd_sw_entry& row) {
  return std::string(row.index_kinds, static_cast<size_t>(std::max(row.index_cnt, 0)));
}

bool generic_fcp(const snd_sw_entry& row) {
  return row.handler == snd_get_fcp_msg || row.handler == snd_set_fcp_msg;
}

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

const char* handler_name(const void* handler) {
  for (const HandlerName& h : kHandlerNames) {
    if (reinterpret_cast<const void*>(h.handler) == handler) return h.name;
  }
  return nullptr;
}

std::vector<ObjectInfo> object_list() {
  std::map<std::string, ObjectInfo, decltype(&oid_less)> by_oid(&oid_less);
  std::map<std::string, std::string> paths;
  std::set<std::string> twins;  // 32-bit counters whose path names their 64-bit twin first
  for (const kavclient::TreePath& p : kavclient::tree_paths()) {
    paths[p.suffix] = p.path;
    if (p.twin) twins.insert(p.suffix);
  }
  for (const snd_sw_entry* table : {snd_getsw, snd_setsw}) {
    bool is_get = table == snd_getsw;
    for (const snd_sw_entry* row = table; row->oid != nullptr; ++row) {
      ObjectInfo& o = by_oid[row->oid];
      const char* name = handler_name(reinterpret_cast<const void*>(row->handler));
      if (o.suffix.empty()) {
        o.suffix = row->oid;
        o.kinds = kinds_of(*row);
        o.value_type = row->value_type;
        o.value_size = row->value_size;
      }
      (is_get ? o.get : o.set) = true;
      (is_get ? o.get_name : o.set_name) = name != nullptr ? name : "?";
      if (generic_fcp(*row) && o.fcp_object.empty()) {
        const char* fcp = fm_fcp_object_name(row->arg);
        if (fcp != nullptr) o.fcp_object = fcp;
      }
      auto path = paths.find(row->oid);
      if (is_get && path != paths.end()) o.tree = path->second;
    }
  }
  for (auto& [oid, o] : by_oid) {
    o.name = object_name(o.suffix, o.tree);
    if (twins.count(o.suffix)) o.name += " (32-bit)";
  }
  std::vector<ObjectInfo> out;
  for (auto& [oid, info] : by_oid) out.push_back(std::move(info));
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
