// The object list from the clients' object table: both tables merged by suffix, in OID
// order, every object named, and every value the client's tree scan asks for is a get
// object with the index kinds of its group and a matching value type. That the table
// holds every row of the agent's tables is sndexport_test's (agent/objects).
#include "kavctl/objects.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "client/object_table.h"
#include "client/tree.h"
#include "fcmsg/fcmsg.h"

namespace kavctl {
namespace {

TEST(Objects, BothTablesMerged) {
  std::vector<ObjectInfo> list = object_list();
  EXPECT_EQ(list.size(), kavclient::object_rows().size());
  std::map<std::string, ObjectInfo> by;
  for (const ObjectInfo& o : list) by[o.suffix] = o;
  EXPECT_TRUE(by["3.5.1.5"].get && by["3.5.1.5"].set);
  EXPECT_EQ(by["3.5.1.5"].set_name, "snd_set_port_state");
  EXPECT_TRUE(by["5.3.0"].set && !by["5.3.0"].get);
  EXPECT_EQ(by["4.4.1.6"].fcp_object, "Send Operations");
  EXPECT_EQ(oid_template(by["4.13.1.5"]), "4.13.1.5.NODEWWN.REMOTEWWN.n");
  EXPECT_EQ(type_text(by["4.13.1.5"]), "string(32)");
  EXPECT_EQ(by["3.5.1.3"].tree, "adapters[].ports[].speed");
  EXPECT_EQ(by["4.9.1.3"].tree, "nodes[].remote_nodes[].scsi.blocked");
  // In OID order, component by component.
  auto at = [&](const std::string& suffix) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].suffix == suffix) return i;
    return list.size();
  };
  EXPECT_LT(at("3.5.1.9"), at("3.5.1.10"));
  EXPECT_LT(at("4.13.1.10"), at("5.1.0"));
  EXPECT_LT(at("2.14.0"), at("3.1.0"));
}

// Every object has a name, as the tree's documentation names it where the tree has the
// object, and no two objects share one.
TEST(Objects, NamesAsTheTreeNamesThem) {
  std::map<std::string, std::string> by;
  std::set<std::string> names;
  for (const ObjectInfo& o : object_list()) {
    EXPECT_FALSE(o.name.empty()) << o.suffix;
    EXPECT_TRUE(names.insert(o.name).second) << "twice: " << o.name;
    by[o.suffix] = o.name;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"3.1.0", "adapter_count"},           {"2.3.0", "host vendor"},
      {"3.2.1.2", "adapter name"},          {"3.5.1.5", "port state"},
      {"3.6.1.3", "connector link_state"},  {"4.4.1.6", "node fcp send_ops"},
      {"4.6.1.2", "node port wwn"},         {"4.7.1.2", "remote node wwn"},
      {"4.9.1.3", "remote scsi blocked"},   {"4.11.1.2", "remote port wwn"},
      {"4.13.1.5", "LUN inquiry"},          {"5.1.0", "events size"},
      {"5.3.0", "events entry"},            {"3.7.1.5", "port mac"},
  };
  for (const auto& [suffix, name] : cases) EXPECT_EQ(by[suffix], name) << suffix;
  EXPECT_EQ(object_name("9.9.9", ""), "");
}

bool type_fits(kavclient::ValueType t, const kavclient::ObjectRow& row) {
  using kavclient::ValueType;
  switch (t) {
    case ValueType::number:
      return row.value_type == FCT_INT || row.value_type == FCT_UINT ||
             row.value_type == FCT_UINT8 || row.value_type == FCT_UINT16 ||
             row.value_type == FCT_UINT64;
    case ValueType::wwn:
      return row.value_type == FCT_OCTETS && row.value_size == 8;
    case ValueType::hex:
      return row.value_type == FCT_OCTETS || row.value_type == FCT_HEX32 ||
             row.value_type == FCT_HEX24;
    case ValueType::text:
      return row.value_type == FCT_STRING;
  }
  return false;
}

template <class Group>
void check(std::span<const kavclient::Field<Group>> fields, const std::string& kinds) {
  for (const auto& f : fields) {
    // A 64-bit counter's 32-bit twin is asked the same way.
    for (const char* suffix : {f.suffix, f.fallback}) {
      if (suffix == nullptr) continue;
      const kavclient::ObjectRow* row = kavclient::find_object(suffix);
      ASSERT_TRUE(row != nullptr && row->get) << suffix << " is no object of the agent";
      EXPECT_EQ(row->kinds, kinds) << suffix;
      EXPECT_TRUE(type_fits(f.type, *row)) << suffix;
    }
    if (f.fallback) {
      EXPECT_EQ(std::string(f.suffix).rfind("3.8.1.", 0), 0u) << f.suffix;
    }
  }
}

TEST(Objects, TreeScanAsksOnlyTheAgentsObjects) {
  using namespace kavclient;
  check(host_fields(), "");
  check(adapter_fields().first(4), "A");
  // Loop duplex is declared by port WWN but answered by the component of the name
  // it is given: the scan gives the adapter's name.
  check(adapter_fields().last(1), "P");
  check(port_fields(), "P");
  check(connector_fields(), "PI");
  check(node_fields(), "N");
  check(node_fcp_fields(), "N");
  check(remote_fields(), "NR");
  check(remote_scsi_fields(), "NR");
  check(remote_port_fields(), "NRP");
  check(lun_fields(), "NRI");
}

}  // namespace
}  // namespace kavctl
