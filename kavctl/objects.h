// `kavctl objects`: every object identifier of the agent's object tables, its index
// kinds, whether it can be read and set, its value type, its handler's name and where
// the tree scan puts it. The rows are the agent's own tables as the client library
// holds them (client/object_table.h, written from them at build time).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kavctl {

struct ObjectInfo {
  std::string suffix;  // "3.5.1.3"
  std::string kinds;   // index kind letters in order ("P"); empty without indexes
  bool get = false;
  bool set = false;
  int32_t value_type = 0;  // of the get row where there is one, else of the set row
  uint32_t value_size = 0;
  std::string get_name;  // handler names; empty where the table has no row
  std::string set_name;
  std::string fcp_object;  // the FCP object's name, for rows of the generic FCP handler
  std::string tree;        // its path in the tree's JSON form, or empty
  std::string name;        // as client/README.md names it ("port state"), see object_name
};

// Both tables merged by suffix, in OID order.
std::vector<ObjectInfo> object_list();

// "3.5.1.3.PORTWWN": the suffix with one placeholder per index component.
std::string oid_template(const ObjectInfo& o);
// "uint", "string(156)", "octets(8)", ...
std::string type_text(const ObjectInfo& o);

// The name of an object: its group as client/README.md names it and its key in the tree's
// JSON form ("adapters[].ports[].state" is "port state", "nodes[].ports[].wwn" "node port
// wwn"); for an object outside the tree, a name of the same style from the list's own
// table ("port mac"); "" for none.
std::string object_name(const std::string& suffix, const std::string& tree);

// The list as a table (the handlers' names too with verbose), or as JSON.
void print_objects(FILE* out, bool json, bool verbose = false);

}  // namespace kavctl
