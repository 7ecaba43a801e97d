// Every FCGET row of the host, adapter, port, connector, local node and remote node
// groups through real kavond and ifcsim: the request the driver receives and the reply
// made of the topology's value; the rows answered without the driver; the rows that are
// not supported yet.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/objects_topology.h"

namespace {

using namespace objects;

using Get = SharedWorld;

const std::string SIF = "/pvd/fcp0.sif";
constexpr uint32_t FCT_INT = 1, FCT_UINT = 2, FCT_OCTETS = 3, FCT_STRING = 4;

// An "fcph" request: its code at 12 and the keys.
std::vector<Field> fcph(uint32_t code, std::vector<Field> keys) {
  keys.insert(keys.begin(), {12, le32(code)});
  return keys;
}
// A ZUL_FCP request for object id obj of the given type and size, with its index fields.
std::vector<Field> fcp(uint32_t obj, uint32_t type, uint32_t size, std::vector<Field> keys) {
  keys.insert(keys.begin(), {{0, le32(obj)}, {4, le32(type)}, {8, le32(size)}, {12, "ID"}});
  return keys;
}

struct Row {
  std::string oid;  // suffix and index
  std::string reply;
  std::string msg;  // catalogue name of the request
  std::string dst;
  size_t size;
  std::vector<Field> fields;
};

void check_rows(fc::System& s, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(s.get(r.oid), r.reply) << r.oid;
    expect_request(s, r.msg, r.dst, r.size, r.fields, 1, r.oid);
  }
}

TEST_F(Get, HostAndAdapterRowsAskTheDriver) {
  check_rows(sys(),
             {
                 {"2.11.0", "9", "ZUL_GET_FCP_MANUAL_ID", SIF, 256, {{0, "ID"}}},
                 {"3.1.0", "2", "ZUL_GET_ADAPTER_COUNT", SIF, 1024, {{0, "ID"}}},
                 {"3.2.1.2.0", A0, "ZUL_GET_ADAPTER_NAME", SIF, 1024, {{0, "ID"}}},
                 {"3.2.1.2.1",
                  A1,
                  "ZUL_GET_ADAPTER_NAME",
                  "/pvd/fcp1.sif",
                  1024,
                  {{0, "ID"}, {4, le32(1)}}},
                 {"3.3.1.1." + A0, "1", "HPD_HMK_ADAPTER_INFO", A0, 512, {{0, le32(1)}}},
                 {"3.3.1.2." + A0, "PCI-X", "HPD_HMK_ADAPTER_INFO", A0, 512, {{0, le32(2)}}},
                 {"3.3.1.4." + A0, "Model A", "HPD_HMK_ADAPTER_INFO", A0, 512, {{0, le32(3)}}},
                 {"3.3.1.4." + A1, "Model B", "HPD_HMK_ADAPTER_INFO", A1, 512, {{0, le32(3)}}},
                 {"3.4.1.2." + A0 + ".0", P, "HPD_HMK_ADAPTER_PORTWWN", A0, 256, {{0, "ID"}}},
             });
}

TEST_F(Get, PortAndConnectorRowsAskFcphWithThePortWwn) {
  struct Port {
    std::string oid, reply;
    uint32_t code;
    const char* msg;
  } ports[] = {
      {"3.5.1.3", "4", 0x15000016, "FCPH_GET_PORT_SPEED_REQ"},
      {"3.5.1.5", "3", 0x15000018, "FCPH_GET_PORT_STATE_REQ"},  // state 0
      {"3.5.1.7", "VendorP", 0x1500001C, "FCPH_GET_PORT_VENDOR_REQ"},
      {"3.5.1.8", "R7", 0x1500001E, "FCPH_GET_PORT_REVISION_REQ"},
      {"3.5.1.9", "SN123", 0x15000020, "FCPH_GET_PORT_SERIAL_NUMBER_REQ"},
      {"3.5.1.10", "Desc P", 0x15000022, "FCPH_GET_PORT_DESCRIPTION_REQ"},
      {"3.5.1.11", "Ver 9", 0x15000024, "FCPH_GET_PORT_VERSION_REQ"},
      {"3.7.1.1", "4", 0x15000026, "FCPH_GET_PORT_TOPOLOGY_REQ"},      // code 1
      {"3.7.1.3", "4", 0x15000084, "FCPH_GET_PORT_USR_TOPOLOGY_REQ"},  // code 2
      {"3.7.1.4", F, 0x15000028, "FCPH_GET_FACTORY_PORT_WWN_REQ"},
      {"3.7.1.7", "010203", 0x15000096, "FCPH_GET_FC_ADDRESS_REQ"},
      {"3.7.1.13", "08", 0x1500002C, "FCPH_GET_SUPPORTED_CLASSES_REQ"},  // class 3
      {"3.7.1.15", "11", 0x1500002E, "FCPH_GET_TX_SEQS_REQ"},
      {"3.7.1.16", "12", 0x15000030, "FCPH_GET_RX_SEQS_REQ"},
      {"3.7.1.17", "13", 0x15000032, "FCPH_GET_TX_BYTES_REQ"},
      {"3.7.1.18", "14", 0x15000034, "FCPH_GET_RX_BYTES_REQ"},
      {"3.7.1.19", "15", 0x15000036, "FCPH_GET_TX_ERRORS_REQ"},
      {"3.7.1.20", "16", 0x15000038, "FCPH_GET_RX_ERRORS_REQ"},
      // Connector objects: the connector number is required but not sent.
      {"3.6.1.2", "5", 0x1500003E, "FCPH_GET_PHYS_TYPE_REQ"},
      {"3.6.1.3", "2", 0x15000042, "FCPH_GET_LINK_STATE_REQ"},  // link 0: down
      {"3.6.1.4", "6", 0x15000040, "FCPH_GET_CONNECTOR_TYPE_REQ"},
      {"3.6.1.5", "17", 0x15000044, "FCPH_GET_LINK_TRANSITIONS_REQ"},
  };
  std::vector<Row> rows;
  for (const Port& p : ports) {
    bool conn = p.oid.rfind("3.6.", 0) == 0;
    std::vector<std::string> idx = {P};
    if (conn) idx = {P + ".0", P + ".7"};  // the same answer for every connector number
    for (const std::string& i : idx)
      rows.push_back({p.oid + "." + i, p.reply, p.msg, "fcph", 256, fcph(p.code, {{80, P}})});
  }
  // Loop duplex asks the component that bears the index text: here the adapter.
  rows.push_back({"3.7.1.14." + A0, "1", "HPD_HMK_DUPLEX_STATUS", A0, 256, {{0, "ID"}}});
  // A lower-case port WWN reaches the same port.
  rows.push_back({"3.5.1.3.2100001b32a0b0c0", "4", "FCPH_GET_PORT_SPEED_REQ", "fcph", 256,
                  fcph(0x15000016, {{80, P}})});
  check_rows(sys(), rows);
}

TEST_F(Get, LocalNodeRowsAskFcphAndFcp) {
  struct Counter {
    std::string oid, reply;
    uint32_t code;
    const char* msg;
  } counters[] = {
      {"4.3.1.2", "1", 0x15000052, "FCPH_GET_NODE_PORT_CT_REQ"},
      {"4.3.1.3", "2", 0x15000054, "FCPH_GET_REMOTE_NODE_CT_REQ"},
      {"4.3.1.9", "21", 0x15000056, "FCPH_GET_SEND_OPS_REQ"},
      {"4.3.1.10", "22", 0x15000058, "FCPH_GET_RCV_OPS_REQ"},
      {"4.3.1.11", "23", 0x15000060, "FCPH_GET_SEND_BYTES_REQ"},
      {"4.3.1.12", "24", 0x15000062, "FCPH_GET_RCV_BYTES_REQ"},
      {"4.3.1.13", "25", 0x15000064, "FCPH_GET_SEND_ERRORS_REQ"},
      {"4.3.1.14", "26", 0x15000066, "FCPH_GET_RCV_ERRORS_REQ"},
      {"4.3.1.15", "27", 0x15000068, "FCPH_GET_SEND_DISCARD_REQ"},
      {"4.3.1.16", "28", 0x15000090, "FCPH_GET_RCV_DISCARD_REQ"},
  };
  std::vector<Row> rows = {
      {"4.1.0", "2", "FCPH_GET_LOCAL_NODES_COUNT_REQ", "fcph", 256, fcph(0x15000046, {})},
      {"4.2.1.2.0", N, "FCPH_GET_NODE_WWN_REQ", "fcph", 256, fcph(0x15000048, {})},
      {"4.2.1.2.1", N1, "FCPH_GET_NODE_WWN_REQ", "fcph", 256, fcph(0x15000048, {{80, le32(1)}})},
  };
  for (const Counter& c : counters)
    rows.push_back({c.oid + "." + N, c.reply, c.msg, "fcph", 256, fcph(c.code, {{80, N}})});
  // The FCP view: object id, the row's type and size, and the node WWN.
  struct Obj {
    std::string oid, reply;
    uint32_t id, type, size;
  } objs[] = {
      {"4.4.1.1", "node-a", 2, FCT_STRING, 156}, {"4.4.1.2", "Up", 3, FCT_STRING, 156},
      {"4.4.1.3", "3", 4, FCT_STRING, 6},        {"4.4.1.6", "21", 5, FCT_UINT, 1},
      {"4.4.1.7", "22", 6, FCT_UINT, 1},         {"4.4.1.8", "23", 7, FCT_UINT, 1},
      {"4.4.1.9", "24", 8, FCT_UINT, 1},         {"4.4.1.10", "25", 9, FCT_UINT, 1},
      {"4.4.1.11", "26", 10, FCT_UINT, 1},       {"4.4.1.12", "27", 11, FCT_UINT, 1},
      {"4.4.1.13", "28", 12, FCT_UINT, 1},
  };
  for (const Obj& o : objs)
    rows.push_back(
        {o.oid + "." + N, o.reply, "ZUL_FCP", "fcp", 256, fcp(o.id, o.type, o.size, {{32, N}})});
  check_rows(sys(), rows);
}

TEST_F(Get, NodeMetricsCombineTwoFcpObjects) {
  struct Case {
    std::string oid, first, second;
    uint32_t first_id, second_id;
  } cases[] = {
      {"4.3.1.17", "22", "21", 6, 5},  // receive and send operations
      {"4.3.1.18", "24", "23", 8, 7},  // receive and send bytes
  };
  for (const Case& c : cases) {
    std::string reply = sys().get(c.oid + "." + N);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, std::regex("([^|]*)\\|([^|]*)\\|-1\\|-1\\|([0-9]+)")))
        << reply;
    EXPECT_EQ(m[1], c.first);
    EXPECT_EQ(m[2], c.second);
    expect_request(sys(), "ZUL_FCP", "fcp", 256, fcp(c.first_id, FCT_UINT, 1, {{32, N}}), 2,
                   c.oid + " first");
    expect_request(sys(), "ZUL_FCP", "fcp", 256, fcp(c.second_id, FCT_UINT, 1, {{32, N}}), 1,
                   c.oid + " second");
  }
}

TEST_F(Get, RemoteNodeRowsCarryTheirComponents) {
  const std::string NR = N + "." + R;
  std::vector<Row> rows = {
      {"4.6.1.2." + N + ".0", P, "FCPH_GET_PORTWWN_REQ", "fcph", 256, fcph(0x15000070, {{84, N}})},
      // The port number goes to 80 (the node has one port: no WWN for port 1).
      {"4.6.1.2." + N + ".1", "0000000000000000", "FCPH_GET_PORTWWN_REQ", "fcph", 256,
       fcph(0x15000070, {{80, le32(1)}, {84, N}})},
      {"4.7.1.2." + N + ".0", R, "FCPH_GET_REMOTE_NODE_WWN_REQ", "fcph", 256,
       fcph(0x15000072, {{84, N}})},
      {"4.7.1.2." + N + ".1", R2, "FCPH_GET_REMOTE_NODE_WWN_REQ", "fcph", 256,
       fcph(0x15000072, {{80, le32(1)}, {84, N}})},
      {"4.8.1.1." + NR, "2", "FCPH_GET_REMOTE_NODE_PC_REQ", "fcph", 256,
       fcph(0x15000074, {{80, R}})},
      // The local node WWN is not sent: another one gives the same request.
      {"4.8.1.1." + N1 + "." + R, "2", "FCPH_GET_REMOTE_NODE_PC_REQ", "fcph", 256,
       fcph(0x15000074, {{80, R}})},
      {"4.8.1.2." + NR, "00000012", "FCPH_GET_REMOTE_NODE_TYPE_REQ", "fcph", 256,
       fcph(0x15000076, {{80, R}})},
      {"4.8.1.3." + NR, "04", "FCPH_GET_REMOTE_NODE_CLASS_REQ", "fcph", 256,  // class 2
       fcph(0x15000078, {{80, R}})},
      {"4.11.1.2." + NR + ".1", RP1, "FCPH_GET_REMOTE_NODE_PORTWWN_REQ", "fcph", 256,
       fcph(0x15000092, {{80, R}, {88, le32(1)}})},
      {"4.12.1.1." + NR + "." + RP0, "0A0B0C", "FCPH_GET_REMOTE_NODE_FCADDR_REQ", "fcph", 256,
       fcph(0x15000094, {{80, R}, {88, RP0}})},
      {"4.9.1.2." + NR, "7", "ZUL_GET_REMNODE_TGT_ID", SIF, 256, {{0, "ID"}, {4, N}, {12, R}}},
      {"4.9.1.3." + NR,
       "2",
       "ZUL_GET_REMNODE_BLOCKED",
       SIF,
       256,  // driver 0: not blocked
       {{0, "ID"}, {4, N}, {12, R}}},
      {"4.9.1.1." + NR, "2", "ZUL_FCP", "fcp", 256, fcp(13, FCT_INT, 1, {{32, N}, {40, R}})},
      {"4.9.1.4." + NR, "2", "ZUL_FCP", "fcp", 256, fcp(17, FCT_INT, 1, {{32, N}, {40, R}})},
      {"4.9.1.6." + NR, "8", "ZUL_FCP", "fcp", 256, fcp(18, FCT_INT, 1, {{32, N}, {40, R}})},
      {"4.13.1.2." + NR + ".0", "5", "ZUL_FCP", "fcp", 256,
       fcp(19, FCT_INT, 1, {{32, N}, {40, R}})},
      {"4.13.1.3." + NR + ".0", "0005000000000000", "ZUL_FCP", "fcp", 256,
       fcp(20, FCT_OCTETS, 8, {{32, N}, {40, R}})},
      // The same FCP object 16: a text for 4.13.1.5, its 8 bytes for 4.13.1.10.
      {"4.13.1.5." + NR + ".0", "LUN DESC", "ZUL_FCP", "fcp", 256,
       fcp(16, FCT_STRING, 32, {{32, N}, {40, R}})},
      {"4.13.1.10." + NR + ".0", "0102030405060708", "ZUL_FCP", "fcp", 256,
       fcp(16, FCT_OCTETS, 8, {{32, N}, {40, R}})},
      // The LUN number goes to the index field at 20.
      {"4.13.1.2." + NR + ".1", "6", "ZUL_FCP", "fcp", 256,
       fcp(19, FCT_INT, 1, {{20, le32(1)}, {32, N}, {40, R}})},
      {"4.13.1.3." + NR + ".1", "0006000000000000", "ZUL_FCP", "fcp", 256,
       fcp(20, FCT_OCTETS, 8, {{20, le32(1)}, {32, N}, {40, R}})},
      {"4.13.1.5." + NR + ".1", "LUN TWO", "ZUL_FCP", "fcp", 256,
       fcp(16, FCT_STRING, 32, {{20, le32(1)}, {32, N}, {40, R}})},
      {"4.13.1.10." + NR + ".1", "1112131415161718", "ZUL_FCP", "fcp", 256,
       fcp(16, FCT_OCTETS, 8, {{20, le32(1)}, {32, N}, {40, R}})},
  };
  check_rows(sys(), rows);
}

// The u32 at offset off of the data of the request ifcsim received last.
uint32_t last_u32(fc::System& s, int off) {
  std::string last = s.ctl("last");
  size_t p = last.find("data=");
  if (p == std::string::npos || last.size() < p + 5 + 2 * size_t(off) + 8) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--)
    v = v << 8 | std::stoul(last.substr(p + 5 + 2 * (off + i), 2), 0, 16);
  return v;
}

// Agent and adapter messages take one request number each, in turn; the adapter
// information request carries its item instead and "fcph" requests carry none.
TEST_F(Get, RequestNumbersCountUpOnlyWhereCarried) {
  struct Step {
    std::string oid;
    int id_at;  // offset of the request number, -1 for none
  } steps[] = {
      {"3.1.0", 0},
      {"3.3.1.1." + A0, -1},
      {"3.5.1.3." + P, -1},
      {"4.3.1.9." + N, -1},
      {"2.11.0", 0},
      {"3.2.1.2.1", 0},
      {"3.4.1.2." + A0 + ".0", 0},
      {"3.7.1.14." + A0, 0},
      {"4.4.1.6." + N, 12},
      {"4.9.1.2." + N + "." + R, 0},
      {"4.3.1.17." + N, 12},  // two requests: the second one's number is checked
  };
  uint32_t next = 0;
  for (const Step& st : steps) {
    sys().get(st.oid);
    if (st.id_at < 0) continue;
    uint32_t id = last_u32(sys(), st.id_at);
    if (st.oid.rfind("4.3.1.17", 0) == 0) next++;  // the first half took one
    if (next != 0) {
      EXPECT_EQ(id, next) << st.oid;
    }
    next = id + 1;
  }
  EXPECT_EQ(last_u32(sys(), 0), 5u);  // the second half asked for Send Operations
}

// The rows answered without the driver.
TEST_F(Get, FixedAndHostRowsNeedNoDriverExchange) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  auto dmi = [](const char* name) {
    std::ifstream f(std::string("/sys/class/dmi/id/") + name);
    std::string line;
    if (!std::getline(f, line) || line.empty()) return std::string("Unknown");
    return line.substr(0, 49);
  };
  struct Case {
    std::string oid, reply;
  } cases[] = {
      {"1.2.0", "3.3 Build 40"},
      {"2.9.0", "Nimbrel 2.0"},
      {"2.13.0", "3.3 Build 40"},
      {"2.3.0", dmi("sys_vendor")},
      {"2.4.0", std::string(u.sysname) + " " + u.release},
      {"2.6.0", u.machine},
      {"2.7.0", std::to_string(sysconf(_SC_NPROCESSORS_CONF))},
      {"2.8.0", dmi("product_name")},
      {"3.3.1.3." + A0, "Bus 3, Slot 1"},
      {"3.5.1.2." + P, "HBA"},
      {"3.5.1.4." + P, "2"},
      {"3.5.1.6." + P, "1"},
      {"3.5.1.12." + P, "1"},
      {"3.7.1.2.200000e08b012345", "200000E08B012345"},
      {"4.3.1.4." + N, "HBA"},
      {"4.3.1.5." + N, "Corvex Corporation"},
      {"4.3.1.7." + N, "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sys().get(c.oid), c.reply) << c.oid;
  // The tick count grows.
  unsigned long t1 = std::stoul(sys().get("2.14.0"));
  usleep(20000);
  unsigned long t2 = std::stoul(sys().get("2.14.0"));
  EXPECT_GE(t2, t1 + 20);
  EXPECT_EQ(sys().ctl("last"), "none");
}

TEST_F(Get, UnsupportedRowsQuoteTheirIndex) {
  const std::string NR = N + "." + R;
  const std::vector<std::string> none = {"1.1.0", "2.1.0", "2.2.0", "2.5.0", "2.10.0", "2.12.0"};
  const std::vector<std::string> port = {"3.7.1.5",  "3.7.1.6",  "3.7.1.8", "3.7.1.9",
                                         "3.7.1.10", "3.7.1.11", "3.7.1.12"};
  const std::vector<std::string> node = {"4.3.1.1",  "4.3.1.6",  "4.3.1.8",  "4.4.1.4", "4.4.1.5",
                                         "4.5.1.1",  "4.5.1.2",  "4.5.1.3",  "4.5.1.4", "4.5.1.5",
                                         "4.5.1.6",  "4.5.1.7",  "4.5.1.8",  "4.5.1.9", "4.5.1.10",
                                         "4.5.1.11", "4.5.1.12", "4.5.1.13", "4.5.1.14"};
  const std::vector<std::string> remote = {"4.10.1.1", "4.10.1.2", "4.10.1.3", "4.10.1.4"};
  const std::vector<std::string> lun = {"4.13.1.4", "4.13.1.9"};
  auto check = [&](const std::vector<std::string>& oids, const std::string& index) {
    for (const std::string& o : oids) {
      std::string oid = index.empty() ? o : o + "." + index;
      EXPECT_EQ(sys().get(oid), "Error: Not supported yet(" + index + ")") << oid;
    }
  };
  check(none, "");
  check(port, P);
  check(node, N);
  check(remote, NR);
  check(lun, NR + ".0");
  EXPECT_EQ(sys().ctl("last"), "none");
}

}  // namespace
