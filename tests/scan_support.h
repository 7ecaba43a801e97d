// What the scan tests share: the target of a local agent, a tree's values with their paths
// in the JSON form (and those that do not move with time), and a fabric at the client
// library's caps (more adapters than it scans, and on the first local node a remote node
// with more ports and more LUNs than it takes, beside many ordinary remote nodes), built from
// ifcsim's sample topology with WWNs made from each entry's place so that none repeats.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "client/target.h"
#include "client/tree.h"
#include "client/tree_json.h"
#include "tests/support/e2e.h"

namespace scantest {

inline kavclient::Target local(int port) {
  return kavclient::Target{"127.0.0.1", static_cast<uint16_t>(port)};
}

using Values = std::vector<std::pair<std::string, nlohmann::json>>;

// Every value node of the JSON form (objects with "type" and "status"), with its path.
inline void values(const nlohmann::json& j, const std::string& path, Values* out) {
  if (j.is_object()) {
    if (j.contains("status") && j.contains("type")) {
      out->emplace_back(path, j);
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) values(it.value(), path + "/" + it.key(), out);
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) values(j[i], path + "/" + std::to_string(i), out);
  }
}

inline Values values(const kavclient::Tree& t) {
  Values out;
  values(kavclient::to_json(t), "", &out);
  return out;
}

// The values that do not move with time: everything but the counters, clocks and the
// metric texts made of counters.
inline Values still_values(const kavclient::Tree& t) {
  Values out;
  for (auto& [path, v] : values(t)) {
    bool moving = (v["type"] == "number" && path.find("count") == std::string::npos) ||
                  path.ends_with("_metrics");
    if (moving && v["status"] == "ok") v.erase("value"), v.erase("raw");
    out.emplace_back(path, v);
  }
  return out;
}

struct BigFabric {
  unsigned adapters = kavclient::kMaxAdapters + 1;
  unsigned remote_nodes = 40;  // on the first local node, the one at the caps included
  unsigned remote_ports = kavclient::kMaxRemotePorts + 1;
  unsigned luns = kavclient::kMaxLuns + 1;
};

inline std::string wwn(unsigned kind, unsigned a, unsigned b) {
  char text[17];
  std::snprintf(text, sizeof text, "%1X%03X%04X%08X", kind & 0xF, a & 0xFFF, b & 0xFFFF, 0x3711A000u);
  return text;
}

// The topology file's text.
inline std::string big_fabric(const BigFabric& f = {}) {
  nlohmann::json topo =
      nlohmann::json::parse(e2e::read_file(e2e::source_dir() + "/packaging/topology.json"));
  const nlohmann::json adapter = topo["adapters"][0];
  const nlohmann::json remote = adapter["node"]["remote_nodes"][0];
  nlohmann::json adapters = nlohmann::json::array();
  for (unsigned a = 0; a < f.adapters; ++a) {
    nlohmann::json ad = adapter;
    ad["name"] = "ifc@" + std::to_string(a + 1) + "," + std::to_string(a);
    ad["port"]["wwn"] = ad["port"]["factory_wwn"] = wwn(2, a, 0xE08B);
    ad["node"]["wwn"] = wwn(1, a, 0xE08B);
    nlohmann::json remotes = nlohmann::json::array();
    unsigned count = a == 0 ? f.remote_nodes : 1;
    for (unsigned r = 0; r < count; ++r) {
      nlohmann::json rn = remote;
      rn["wwn"] = wwn(2, a, r);
      rn["target_id"] = r;
      unsigned ports = a == 0 && r == 0 ? f.remote_ports : 3;
      unsigned luns = a == 0 && r == 0 ? f.luns : 8;
      rn["ports"] = nlohmann::json::array();
      for (unsigned p = 0; p < ports; ++p)
        rn["ports"].push_back({{"wwn", wwn(3 + p % 8, a, r * 256 + p)}, {"fc_address", p + 1}});
      nlohmann::json lun = remote["luns"][0];
      rn["luns"] = nlohmann::json::array();
      for (unsigned l = 0; l < luns; ++l) {
        char scsi3[32];
        std::snprintf(scsi3, sizeof scsi3, "%04X000000000000", l & 0xFFFF);
        lun["scsi2"] = l;
        lun["scsi3"] = scsi3;
        rn["luns"].push_back(lun);
      }
      remotes.push_back(rn);
    }
    ad["node"]["remote_nodes"] = remotes;
    adapters.push_back(ad);
  }
  topo["adapters"] = adapters;
  return topo.dump();
}

}  // namespace scantest
