// Writes the tree as JSON by walking the same field tables as the scan.
#include "client/tree_json.h"

#include <ctime>

#include "client/decode.h"

namespace kavclient {

using nlohmann::json;

namespace {

template <class Group>
void put_fields(json& out, const Group& g, std::span<const Field<Group>> fields) {
  for (const Field<Group>& f : fields) out[f.key] = to_json(g.*f.member);
}

// An entry whose key is not ok holds only its index and the key.
template <class Entry>
json keyed(const Entry& e, const char* key_name, const Value& key) {
  json out = json::object();
  out["index"] = e.index;
  out[key_name] = to_json(key);
  return out;
}

json port_json(const Port& p) {
  json out = keyed(p, "wwn", p.wwn);
  if (!p.wwn.ok()) return out;
  put_fields(out, p, port_fields());
  json cons = json::array();
  for (const Connector& c : p.connectors) {
    json cj = {{"index", c.index}};
    put_fields(cj, c, connector_fields());
    cons.push_back(std::move(cj));
  }
  out["connectors"] = std::move(cons);
  return out;
}

json adapter_json(const Adapter& a) {
  json out = keyed(a, "name", a.name);
  if (!a.name.ok()) return out;
  put_fields(out, a, adapter_fields());
  json ports = json::array();
  for (const Port& p : a.ports) ports.push_back(port_json(p));
  out["ports"] = std::move(ports);
  return out;
}

json remote_json(const RemoteNode& r) {
  json out = keyed(r, "wwn", r.wwn);
  if (!r.wwn.ok()) return out;
  put_fields(out, r, remote_fields());
  json scsi = json::object();
  put_fields(scsi, r.scsi, remote_scsi_fields());
  out["scsi"] = std::move(scsi);
  json ports = json::array();
  for (const RemotePort& p : r.ports) {
    json pj = keyed(p, "wwn", p.wwn);
    if (p.wwn.ok()) put_fields(pj, p, remote_port_fields());
    ports.push_back(std::move(pj));
  }
  out["ports"] = std::move(ports);
  json luns = json::array();
  for (const Lun& l : r.luns) {
    json lj = {{"index", l.index}};
    put_fields(lj, l, lun_fields());
    luns.push_back(std::move(lj));
  }
  out["luns"] = std::move(luns);
  return out;
}

json node_json(const Node& n, const Tree& tree) {
  json out = keyed(n, "wwn", n.wwn);
  // Local node n belongs to adapter n.
  if (n.index < tree.adapters.size() && tree.adapters[n.index].name.ok()) {
    out["adapter"] = tree.adapters[n.index].name.text;
  } else {
    out["adapter"] = nullptr;
  }
  if (!n.wwn.ok()) return out;
  put_fields(out, n, node_fields());
  json fcp = json::object();
  put_fields(fcp, n.fcp, node_fcp_fields());
  out["fcp"] = std::move(fcp);
  json ports = json::array();
  for (const NodePort& p : n.ports) ports.push_back(keyed(p, "wwn", p.wwn));
  out["ports"] = std::move(ports);
  json remotes = json::array();
  for (const RemoteNode& r : n.remote_nodes) remotes.push_back(remote_json(r));
  out["remote_nodes"] = std::move(remotes);
  return out;
}

// The code table of a value's object: its suffix followed by the index components.
const CodeTable* code_table_of(std::string_view oid) {
  for (const CodeTable* t : code_tables()) {
    std::string_view suffix = t->suffix;
    if (oid == suffix || (oid.size() > suffix.size() && oid.substr(0, suffix.size()) == suffix &&
                          oid[suffix.size()] == '.'))
      return t;
  }
  return nullptr;
}

}  // namespace

json to_json(const Value& v) {
  json out = json::object();
  if (!v.oid.empty()) out["oid"] = v.oid;
  out["type"] = type_name(v.type);
  out["status"] = status_name(v.status);
  if (v.has_raw) out["raw"] = v.raw;
  if (v.ok()) {
    if (v.type == ValueType::number) {
      out["value"] = v.number;
      // A code carries its word beside it where the object's code table has one.
      const CodeTable* table = code_table_of(v.oid);
      const char* text = table != nullptr ? code_text(*table, v.number) : nullptr;
      if (text != nullptr) out["text"] = text;
    } else {
      out["value"] = v.text;
    }
  } else {
    out["error"] = v.error;
  }
  if (v.truncated) {
    out["truncated"] = true;
    out["cap"] = v.cap;
  }
  return out;
}

json to_json(const EventEntry& e) {
  json out = {{"offset", e.offset}, {"line", e.line}};
  if (e.parsed) {
    out["time"] = e.time;
    std::string stamp = local_iso_text(e.time);
    out["timestamp"] = stamp.empty() ? json(nullptr) : json(stamp);
    out["source"] = e.source;
    out["severity"] = e.severity;
    out["text"] = e.text;
    out["error_number"] = e.error_number ? json(*e.error_number) : json(nullptr);
  }
  return out;
}

json to_json(const Events& ev) {
  json reads = json::array();
  for (const Value& r : ev.reads) reads.push_back(to_json(r));
  json entries = json::array();
  for (const EventEntry& e : ev.entries) entries.push_back(to_json(e));
  return {{"size", to_json(ev.size)},     {"offset", ev.offset},   {"next", ev.next},
          {"truncated", ev.truncated},    {"rewound", ev.rewound}, {"reads", std::move(reads)},
          {"entries", std::move(entries)}};
}

json to_json(const Tree& tree) {
  json out = json::object();
  out["format"] = Tree::kFormatVersion;
  out["target"] = tree.target;
  out["started"] = utc_text(tree.started);
  out["duration_ms"] = static_cast<double>(tree.duration.count()) / 1000.0;
  out["requests"] = tree.requests;
  out["exchanges"] = tree.exchanges;
  out["truncated"] = tree.truncated;
  out["limited"] = tree.limited;
  out["out_of_time"] = tree.out_of_time;

  json agent = {{"reachable", tree.agent.reachable}, {"revision", to_json(tree.agent.revision)}};
  agent["fcget"] = tree.agent.fcget ? json(*tree.agent.fcget) : json(nullptr);
  if (!tree.agent.error.empty()) agent["error"] = tree.agent.error;
  out["agent"] = std::move(agent);

  json driver = json::object();
  driver["up"] = tree.driver.up ? json(*tree.driver.up) : json(nullptr);
  if (tree.driver.up == false) {
    driver["reason"] = tree.driver.reason;
    driver["oid"] = tree.driver.oid;
  }
  out["driver"] = std::move(driver);

  json host = json::object();
  put_fields(host, tree.host, host_fields());
  out["host"] = std::move(host);
  out["adapter_count"] = to_json(tree.adapter_count);
  json adapters = json::array();
  for (const Adapter& a : tree.adapters) adapters.push_back(adapter_json(a));
  out["adapters"] = std::move(adapters);
  out["node_count"] = to_json(tree.node_count);
  json nodes = json::array();
  for (const Node& n : tree.nodes) nodes.push_back(node_json(n, tree));
  out["nodes"] = std::move(nodes);
  out["events"] = to_json(tree.events);
  return out;
}

std::string dump_json(const json& j, int indent) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string utc_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
  return buf;
}

std::string local_iso_text(std::string_view agent_time) {
  std::string text(agent_time);
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%b %e %H:%M:%S %Y", &tm);
  if (end == nullptr || *end != '\0') return "";
  tm.tm_isdst = -1;
  std::time_t t = mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return "";
  std::tm local{};
  localtime_r(&t, &local);
  char buf[40];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", sign, off / 60, off % 60);
  return buf;
}

}  // namespace kavclient
