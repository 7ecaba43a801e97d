// The topology model read from and written to JSON, topology files read with their bounds,
// and the built-in topology. Reading checks every key it knows for its type and names the
// place of the first fault; keys it does not know are left alone.
#include "ifcsim/topology.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ifcsim/json_text.h"

namespace ifcsim {

uint32_t sim_counter::at(double seconds) const {
  return static_cast<uint32_t>(at64(seconds));
}

uint64_t sim_counter::at64(double seconds) const {
  double v = base + rate * seconds;
  if (!(v > 0)) return 0;
  // A count past 64 bits wraps as the driver's own would.
  return static_cast<uint64_t>(std::fmod(std::floor(v), 18446744073709551616.0));
}

const sim_port_counter* find_port_counter(const std::string& name) {
  for (const sim_port_counter& c : sim_port_counters)
    if (name == c.name) return &c;
  return nullptr;
}

bool wwn_from_text(const std::string& text, wwn_t* out) {
  if (text.size() != 16) return false;
  for (size_t i = 0; i < 8; i++) {
    unsigned v = 0;
    for (size_t k = 0; k < 2; k++) {
      char c = text[2 * i + k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    (*out)[i] = uint8_t(v);
  }
  return true;
}

std::string wwn_text(const wwn_t& w) {
  char buf[17];
  for (size_t i = 0; i < 8; i++) std::snprintf(buf + 2 * i, 3, "%02X", w[i]);
  return std::string(buf, 16);
}

namespace {

// The built-in topology; packaging/topology.json is this text written out.
const char* const kDefaultTopology = R"json({
  "fcp_manual_id": 0,
  "adapters": [
    {
      "name": "ifc@1,0",
      "bus_name": "PCI",
      "model": "Corvex FC-2200 PCI Fibre Channel Adapter",
      "duplex": 2,
      "port": {
        "wwn": "200000E08B012345", "factory_wwn": "200000E08B012345",
        "speed": 2, "state": 1, "vendor": "Corvex Corporation", "revision": "B2",
        "serial_number": "CX22001234", "description": "Corvex FC-2200 port 0",
        "version": "ifc 3.3.40", "topology": 1, "usr_topology": 0, "classes": 3,
        "phys_type": 1, "connector_type": 2, "link_state": 1, "fc_address": 65792,
        "counters": {
          "tx_seqs": {"base": 1200, "rate": 40}, "rx_seqs": {"base": 1100, "rate": 38},
          "tx_bytes": {"base": 2457600, "rate": 81920}, "rx_bytes": {"base": 2252800, "rate": 77824},
          "tx_errors": {"base": 0, "rate": 0}, "rx_errors": {"base": 2, "rate": 0},
          "link_transitions": {"base": 3, "rate": 0},
          "tx_discards": 0, "rx_discards": 4, "invalid_crc": 3, "bad_chars": 7,
          "loss_of_signal": 1, "loss_of_sync": 2, "link_failures": 1, "error_frames": 2,
          "tx_frames": {"base": 2400, "rate": 40}, "rx_frames": {"base": 2200, "rate": 38},
          "tx_words": {"base": 614400, "rate": 20480}, "rx_words": {"base": 563200, "rate": 19456},
          "fcp_input_mb": {"base": 2, "rate": 0}, "fcp_output_mb": {"base": 2, "rate": 0}
        }
      },
      "node": {
        "wwn": "100000E08B012345", "name": "kavon-host-ifc0", "status": "Online",
        "class_prefs": "3",
        "counters": {
          "send_ops": {"base": 5000, "rate": 20}, "rcv_ops": {"base": 4800, "rate": 19},
          "send_bytes": {"base": 10240000, "rate": 40960}, "rcv_bytes": {"base": 9830400, "rate": 38912},
          "send_errors": {"base": 0, "rate": 0}, "rcv_errors": {"base": 1, "rate": 0},
          "send_discard": {"base": 0, "rate": 0}, "rcv_discard": {"base": 0, "rate": 0}
        },
        "remote_nodes": [
          {
            "wwn": "200000203711A001", "type": 2, "class": 3, "target_id": 0, "blocked": 0,
            "service_class": 3, "scsi_type": 0,
            "ports": [
              {"wwn": "210000203711A001", "fc_address": 65793},
              {"wwn": "220000203711A001", "fc_address": 65794}
            ],
            "luns": [
              {"scsi2": 0, "scsi3": "0000000000000000", "description": "CORVEX  RAIDARRAY 5 1.0", "octets": "0000020232000000"},
              {"scsi2": 1, "scsi3": "0001000000000000", "description": "CORVEX  RAIDARRAY 5 1.0", "octets": "0000020232000000"}
            ]
          },
          {
            "wwn": "200000203711B002", "type": 2, "class": 2, "target_id": 1, "blocked": 1,
            "service_class": 2, "scsi_type": 1,
            "ports": [
              {"wwn": "210000203711B002", "fc_address": 65795},
              {"wwn": "220000203711B002", "fc_address": 65796},
              {"wwn": "230000203711B002", "fc_address": 65797}
            ],
            "luns": [
              {"scsi2": 0, "scsi3": "0000000000000000", "description": "CORVEX  TAPELIB 200 2.1", "octets": "0180020232000000"}
            ]
          }
        ]
      }
    },
    {
      "name": "ifc@2,1",
      "bus_name": "PCI",
      "model": "Corvex FC-2200 PCI Fibre Channel Adapter",
      "duplex": 1,
      "port": {
        "wwn": "200000E08B06789A", "factory_wwn": "200000E08B06789A",
        "speed": 1, "state": 1, "vendor": "Corvex Corporation", "revision": "B2",
        "serial_number": "CX22005678", "description": "Corvex FC-2200 port 0",
        "version": "ifc 3.3.40", "topology": 2, "usr_topology": 2, "classes": 2,
        "phys_type": 2, "connector_type": 1, "link_state": 1, "fc_address": 131328,
        "counters": {
          "tx_seqs": {"base": 300, "rate": 10}, "rx_seqs": {"base": 280, "rate": 9},
          "tx_bytes": {"base": 614400, "rate": 20480}, "rx_bytes": {"base": 573440, "rate": 18432},
          "tx_errors": {"base": 1, "rate": 0}, "rx_errors": {"base": 0, "rate": 0},
          "link_transitions": {"base": 1, "rate": 0},
          "tx_discards": 1, "rx_discards": 0, "invalid_crc": 0, "bad_chars": 0,
          "loss_of_signal": 0, "loss_of_sync": 1, "link_failures": 0, "error_frames": 0,
          "tx_frames": {"base": 600, "rate": 10}, "rx_frames": {"base": 560, "rate": 9},
          "tx_words": {"base": 153600, "rate": 5120}, "rx_words": {"base": 143360, "rate": 4608},
          "fcp_input_mb": {"base": 0, "rate": 0}, "fcp_output_mb": {"base": 0, "rate": 0}
        }
      },
      "node": {
        "wwn": "100000E08B06789A", "name": "kavon-host-ifc1", "status": "Online",
        "class_prefs": "2",
        "counters": {
          "send_ops": {"base": 900, "rate": 5}, "rcv_ops": {"base": 870, "rate": 5},
          "send_bytes": {"base": 1843200, "rate": 10240}, "rcv_bytes": {"base": 1781760, "rate": 10240},
          "send_errors": {"base": 0, "rate": 0}, "rcv_errors": {"base": 0, "rate": 0},
          "send_discard": {"base": 0, "rate": 0}, "rcv_discard": {"base": 2, "rate": 0}
        },
        "remote_nodes": [
          {
            "wwn": "500601601020C003", "type": 6, "class": 3, "target_id": 4, "blocked": 0,
            "service_class": 3, "scsi_type": 0,
            "ports": [
              {"wwn": "500601611020C003", "fc_address": 131329},
              {"wwn": "500601691020C003", "fc_address": 131330}
            ],
            "luns": [
              {"scsi2": 0, "scsi3": "0000000000000000", "description": "CORVEX  JBOD 9000 3.2", "octets": "0000030232000000"},
              {"scsi2": 1, "scsi3": "0001000000000000", "description": "CORVEX  JBOD 9000 3.2", "octets": "0000030232000000"},
              {"scsi2": 2, "scsi3": "0002000000000000", "description": "CORVEX  JBOD 9000 3.2", "octets": "0000030232000000"}
            ]
          }
        ]
      }
    }
  ],
  "faults": []
})json";

// Reading: every key is optional; a wrong type or a bad WWN is an error.
struct reader {
  std::string err;

  void fail(const std::string& where, const std::string& what) {
    if (err.empty()) err = where + ": " + what;
  }
  void boolean(const json& j, const char* key, bool* out, const std::string& where) {
    if (!j.contains(key)) return;
    if (j[key].is_boolean())
      *out = j[key].get<bool>();
    else
      fail(where + "." + key, "expected true or false");
  }
  void u32(const json& j, const char* key, uint32_t* out, const std::string& where) {
    if (!j.contains(key)) return;
    const json& v = j[key];
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
      uint64_t x = v.get<uint64_t>();
      if (x <= 0xFFFFFFFFu) {
        *out = uint32_t(x);
        return;
      }
    }
    fail(where + "." + key, "expected an unsigned 32-bit number");
  }
  void i32(const json& j, const char* key, int32_t* out, const std::string& where) {
    if (!j.contains(key)) return;
    const json& v = j[key];
    if (v.is_number_integer()) {
      int64_t x = v.get<int64_t>();
      if (x >= INT32_MIN && x <= INT32_MAX) {
        *out = int32_t(x);
        return;
      }
    }
    fail(where + "." + key, "expected a signed 32-bit number");
  }
  void str(const json& j, const char* key, std::string* out, const std::string& where) {
    if (!j.contains(key)) return;
    if (j[key].is_string())
      *out = j[key].get<std::string>();
    else
      fail(where + "." + key, "expected a text");
  }
  void wwn(const json& j, const char* key, wwn_t* out, const std::string& where) {
    if (!j.contains(key)) return;
    if (!j[key].is_string() || !wwn_from_text(j[key].get<std::string>(), out))
      fail(where + "." + key, "expected 16 hex digits");
  }
  void counter(const json& j, const char* key, sim_counter* out, const std::string& where) {
    if (!j.contains(key)) return;
    const json& v = j[key];
    if (v.is_number()) {
      out->base = v.get<double>();
      out->rate = 0;
    } else if (v.is_object() && v.value("base", json(0)).is_number() &&
               v.value("rate", json(0)).is_number()) {
      out->base = v.value("base", 0.0);
      out->rate = v.value("rate", 0.0);
    } else {
      fail(where + "." + key, "expected a number or {\"base\": n, \"rate\": n}");
    }
  }
  const json* array(const json& j, const char* key, const std::string& where) {
    if (!j.contains(key)) return nullptr;
    if (!j[key].is_array()) {
      fail(where + "." + key, "expected an array");
      return nullptr;
    }
    return &j[key];
  }
  bool object(const json& j, const std::string& where) {
    if (j.is_object()) return true;
    fail(where, "expected an object");
    return false;
  }

  void lun(const json& j, sim_lun* l, const std::string& w) {
    if (!object(j, w)) return;
    u32(j, "scsi2", &l->scsi2, w);
    wwn(j, "scsi3", &l->scsi3, w);
    str(j, "description", &l->description, w);
    wwn(j, "octets", &l->octets, w);
  }
  void remote(const json& j, sim_remote_node* r, const std::string& w) {
    if (!object(j, w)) return;
    wwn(j, "wwn", &r->wwn, w);
    u32(j, "type", &r->type, w);
    u32(j, "class", &r->class_num, w);
    i32(j, "target_id", &r->target_id, w);
    u32(j, "blocked", &r->blocked, w);
    i32(j, "service_class", &r->service_class, w);
    i32(j, "scsi_type", &r->scsi_type, w);
    if (const json* ps = array(j, "ports", w))
      for (size_t i = 0; i < ps->size(); i++) {
        std::string pw = w + ".ports[" + std::to_string(i) + "]";
        sim_remote_port p;
        if (object((*ps)[i], pw)) {
          wwn((*ps)[i], "wwn", &p.wwn, pw);
          u32((*ps)[i], "fc_address", &p.fc_address, pw);
        }
        r->ports.push_back(p);
      }
    if (const json* ls = array(j, "luns", w))
      for (size_t i = 0; i < ls->size(); i++) {
        sim_lun l;
        lun((*ls)[i], &l, w + ".luns[" + std::to_string(i) + "]");
        r->luns.push_back(l);
      }
  }
  void port(const json& j, sim_port* p, const std::string& w) {
    if (!object(j, w)) return;
    wwn(j, "wwn", &p->wwn, w);
    p->factory_wwn = p->wwn;
    wwn(j, "factory_wwn", &p->factory_wwn, w);
    u32(j, "speed", &p->speed, w);
    u32(j, "state", &p->state, w);
    str(j, "vendor", &p->vendor, w);
    str(j, "revision", &p->revision, w);
    str(j, "serial_number", &p->serial_number, w);
    str(j, "description", &p->description, w);
    str(j, "version", &p->version, w);
    u32(j, "topology", &p->topology, w);
    u32(j, "usr_topology", &p->usr_topology, w);
    u32(j, "classes", &p->classes, w);
    u32(j, "phys_type", &p->phys_type, w);
    u32(j, "connector_type", &p->connector_type, w);
    u32(j, "link_state", &p->link_state, w);
    u32(j, "fc_address", &p->fc_address, w);
    if (j.contains("counters") && object(j["counters"], w + ".counters")) {
      const json& c = j["counters"];
      std::string cw = w + ".counters";
      for (const sim_port_counter& pc : sim_port_counters)
        counter(c, pc.name, &(p->*pc.member), cw);
    }
    boolean(j, "extended_counters", &p->extended_counters, w);
  }
  void node(const json& j, sim_node* n, const std::string& w) {
    if (!object(j, w)) return;
    wwn(j, "wwn", &n->wwn, w);
    str(j, "name", &n->name, w);
    str(j, "status", &n->status, w);
    str(j, "class_prefs", &n->class_prefs, w);
    if (j.contains("counters") && object(j["counters"], w + ".counters")) {
      const json& c = j["counters"];
      std::string cw = w + ".counters";
      counter(c, "send_ops", &n->send_ops, cw);
      counter(c, "rcv_ops", &n->rcv_ops, cw);
      counter(c, "send_bytes", &n->send_bytes, cw);
      counter(c, "rcv_bytes", &n->rcv_bytes, cw);
      counter(c, "send_errors", &n->send_errors, cw);
      counter(c, "rcv_errors", &n->rcv_errors, cw);
      counter(c, "send_discard", &n->send_discard, cw);
      counter(c, "rcv_discard", &n->rcv_discard, cw);
    }
    if (const json* rs = array(j, "remote_nodes", w))
      for (size_t i = 0; i < rs->size(); i++) {
        sim_remote_node r;
        remote((*rs)[i], &r, w + ".remote_nodes[" + std::to_string(i) + "]");
        n->remote_nodes.push_back(r);
      }
  }
};

json counter_json(const sim_counter& c) {
  return {{"base", c.base}, {"rate", c.rate}};
}

}  // namespace

bool topology_from_json(const std::string& text, sim_topology* out, std::string* err) {
  json j;
  switch (read_json(text, &j)) {
    case json_read::ok:
      break;
    case json_read::invalid:
      *err = "not valid JSON";
      return false;
    case json_read::too_deep:
      *err = "JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
      return false;
  }
  reader r;
  sim_topology t;
  if (r.object(j, "topology")) {
    r.u32(j, "fcp_manual_id", &t.fcp_manual_id, "topology");
    if (const json* as = r.array(j, "adapters", "topology"))
      for (size_t i = 0; i < as->size(); i++) {
        std::string w = "adapters[" + std::to_string(i) + "]";
        const json& a = (*as)[i];
        sim_adapter ad;
        if (r.object(a, w)) {
          r.str(a, "name", &ad.name, w);
          r.str(a, "bus_name", &ad.bus_name, w);
          r.str(a, "model", &ad.model, w);
          r.u32(a, "duplex", &ad.duplex, w);
          if (a.contains("port")) r.port(a["port"], &ad.port, w + ".port");
          if (a.contains("node")) r.node(a["node"], &ad.node, w + ".node");
          if (ad.name.empty() || ad.name.size() > 63 ||
              ad.name.find_first_of(". ") != std::string::npos)
            r.fail(w + ".name", "expected 1 to 63 characters without \".\" or blank");
        }
        t.adapters.push_back(ad);
      }
    if (const json* fs = r.array(j, "faults", "topology"))
      for (const json& f : *fs) {
        if (f.is_string())
          t.faults.push_back(f.get<std::string>());
        else
          r.fail("faults", "expected texts (control commands)");
      }
  }
  if (!r.err.empty()) {
    *err = r.err;
    return false;
  }
  *out = std::move(t);
  return true;
}

std::string topology_to_json(const sim_topology& t, int indent) {
  json adapters = json::array();
  for (const sim_adapter& a : t.adapters) {
    const sim_port& p = a.port;
    json port = {{"wwn", wwn_text(p.wwn)},
                 {"factory_wwn", wwn_text(p.factory_wwn)},
                 {"speed", p.speed},
                 {"state", p.state},
                 {"vendor", p.vendor},
                 {"revision", p.revision},
                 {"serial_number", p.serial_number},
                 {"description", p.description},
                 {"version", p.version},
                 {"topology", p.topology},
                 {"usr_topology", p.usr_topology},
                 {"classes", p.classes},
                 {"phys_type", p.phys_type},
                 {"connector_type", p.connector_type},
                 {"link_state", p.link_state},
                 {"fc_address", p.fc_address},
                 {"extended_counters", p.extended_counters}};
    json& counters = port["counters"] = json::object();
    for (const sim_port_counter& pc : sim_port_counters)
      counters[pc.name] = counter_json(p.*pc.member);
    const sim_node& n = a.node;
    json remotes = json::array();
    for (const sim_remote_node& r : n.remote_nodes) {
      json ports = json::array();
      for (const sim_remote_port& rp : r.ports)
        ports.push_back({{"wwn", wwn_text(rp.wwn)}, {"fc_address", rp.fc_address}});
      json luns = json::array();
      for (const sim_lun& l : r.luns)
        luns.push_back({{"scsi2", l.scsi2},
                        {"scsi3", wwn_text(l.scsi3)},
                        {"description", l.description},
                        {"octets", wwn_text(l.octets)}});
      remotes.push_back({{"wwn", wwn_text(r.wwn)},
                         {"type", r.type},
                         {"class", r.class_num},
                         {"target_id", r.target_id},
                         {"blocked", r.blocked},
                         {"service_class", r.service_class},
                         {"scsi_type", r.scsi_type},
                         {"ports", ports},
                         {"luns", luns}});
    }
    json node = {{"wwn", wwn_text(n.wwn)},
                 {"name", n.name},
                 {"status", n.status},
                 {"class_prefs", n.class_prefs},
                 {"counters",
                  {{"send_ops", counter_json(n.send_ops)},
                   {"rcv_ops", counter_json(n.rcv_ops)},
                   {"send_bytes", counter_json(n.send_bytes)},
                   {"rcv_bytes", counter_json(n.rcv_bytes)},
                   {"send_errors", counter_json(n.send_errors)},
                   {"rcv_errors", counter_json(n.rcv_errors)},
                   {"send_discard", counter_json(n.send_discard)},
                   {"rcv_discard", counter_json(n.rcv_discard)}}},
                 {"remote_nodes", remotes}};
    adapters.push_back({{"name", a.name},
                        {"bus_name", a.bus_name},
                        {"model", a.model},
                        {"duplex", a.duplex},
                        {"port", port},
                        {"node", node}});
  }
  json j = {{"fcp_manual_id", t.fcp_manual_id}, {"adapters", adapters}, {"faults", t.faults}};
  return j.dump(indent);
}

bool topology_file_text(const std::string& path, std::string* text, std::string* err) {
  // Opened without blocking, so that a FIFO is refused rather than waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (::fstat(fd, &st) != 0) {
    *err = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *err = "not a regular file";
  } else if (size_t(st.st_size) > kTopologyFileMax) {
    *err = std::string("larger than ") + kTopologyFileMaxText;
  } else {
    // The file may grow meanwhile: read one byte beyond the bound to see it.
    text->clear();
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof(buf));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *err = std::strerror(errno);
        break;
      }
      if (r == 0) {
        ok = true;
        break;
      }
      text->append(buf, size_t(r));
      if (text->size() > kTopologyFileMax) {
        *err = std::string("larger than ") + kTopologyFileMaxText;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

sim_topology default_topology() {
  sim_topology t;
  std::string err;
  topology_from_json(kDefaultTopology, &t, &err);  // checked by the tests
  return t;
}

}  // namespace ifcsim
