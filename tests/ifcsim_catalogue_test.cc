// ifcsim answers every request of the message catalogue with its answer number, in the
// catalogue's layout, with the values of the built-in topology; sets change the model.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "ifcsim/ifcsim_client.h"
#include "tests/ifcsim_fixture.h"
#include "tests/support/e2e.h"

namespace {

using ifcsim_client::conn;

constexpr uint32_t kOwner = 0x4B560200;

std::vector<uint8_t> wwn(const char* hex16) {
  std::vector<uint8_t> w(8);
  for (int i = 0; i < 8; i++) std::sscanf(hex16 + 2 * i, "%2hhx", &w[i]);
  return w;
}

// A 32-bit key as the message bytes hold it.
std::vector<uint8_t> u32(uint32_t v) {
  std::vector<uint8_t> b(4);
  wire_put_u32(b.data(), v);
  return b;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) std::snprintf(b, sizeof(b), "%02X", p[i]), s += b;
  return s;
}

// A field of a data area as text: u32, u64 and byte in decimal, WWN in hex, text as it is.
std::string field_text(const std::vector<uint8_t>& d, const fm_field& f) {
  switch (f.kind) {
    case FM_U32:
      return std::to_string(fm_get_u32(d.data(), f));
    case FM_U64:
      return std::to_string(fm_get_u64(d.data(), f));
    case FM_WWN:
      return hex(d.data() + f.offset, 8);
    case FM_TEXT:
      return std::string(fm_get_text(d.data(), f));
    case FM_BYTE:
      return std::to_string(d[f.offset]);
  }
  return "?";
}

// The keys each role carries in these cases (built-in topology, first adapter).
std::vector<uint8_t> key_for(uint32_t request, fm_role role) {
  switch (role) {
    case FR_PORT_WWN:  // the remote port for the address of a remote port
      return wwn(request == FCPH_GET_REMOTE_NODE_FCADDR_REQ ? "220000203711A001"
                                                            : "200000E08B012345");
    case FR_NODE_WWN:
      return wwn("100000E08B012345");
    case FR_REMOTE_WWN:
      return wwn("200000203711A001");
    case FR_NODE_INDEX:
      return u32(1);
    case FR_PORT_INDEX:
      return u32(request == FCPH_GET_REMOTE_NODE_PORTWWN_REQ ? 1 : 0);
    case FR_REMOTE_INDEX:
      return u32(1);
    case FR_ADAPTER_INDEX:
      return u32(1);
    case FR_ITEM:
      return u32(2);
    // Sets keep the values the later rows expect.
    case FR_NEW_WWN:
      return wwn(request == FCPH_SET_NODE_WWN_REQ ? "100000E08B012345" : "200000E08B012345");
    case FR_NEW_VALUE:
      return u32(request == FCPH_SET_PORT_STATE_REQ ? 1 : 0);
    default:
      return {};
  }
}

struct expect_row {
  uint32_t request;
  fm_role role;       // answer field checked; FR_NONE: a set, nothing to read
  const char* value;  // exact text, or with a leading ">=" the least value of a counter
};

// One row per request of the catalogue.
// clang-format off
const expect_row expectations[] = {
  {FCPH_GET_PORT_SPEED_REQ, FR_VALUE, "2"},
  {FCPH_GET_PORT_STATE_REQ, FR_VALUE, "1"},
  {FCPH_SET_PORT_STATE_REQ, FR_NONE, ""},
  {FCPH_GET_PORT_VENDOR_REQ, FR_VALUE, "Corvex Corporation"},
  {FCPH_GET_PORT_REVISION_REQ, FR_VALUE, "B2"},
  {FCPH_GET_PORT_SERIAL_NUMBER_REQ, FR_VALUE, "CX22001234"},
  {FCPH_GET_PORT_DESCRIPTION_REQ, FR_VALUE, "Corvex FC-2200 port 0"},
  {FCPH_GET_PORT_VERSION_REQ, FR_VALUE, "ifc 3.3.40"},
  {FCPH_GET_PORT_TOPOLOGY_REQ, FR_VALUE, "1"},
  {FCPH_GET_FACTORY_PORT_WWN_REQ, FR_VALUE, "200000E08B012345"},
  {FCPH_GET_SUPPORTED_CLASSES_REQ, FR_VALUE, "3"},
  {FCPH_GET_TX_SEQS_REQ, FR_VALUE, ">=1200"},
  {FCPH_GET_RX_SEQS_REQ, FR_VALUE, ">=1100"},
  {FCPH_GET_TX_BYTES_REQ, FR_VALUE, ">=2457600"},
  {FCPH_GET_RX_BYTES_REQ, FR_VALUE, ">=2252800"},
  {FCPH_GET_TX_ERRORS_REQ, FR_VALUE, "0"},
  {FCPH_GET_RX_ERRORS_REQ, FR_VALUE, "2"},
  {FCPH_GET_PHYS_TYPE_REQ, FR_VALUE, "1"},
  {FCPH_GET_CONNECTOR_TYPE_REQ, FR_VALUE, "2"},
  {FCPH_GET_LINK_STATE_REQ, FR_VALUE, "1"},
  {FCPH_GET_LINK_TRANSITIONS_REQ, FR_VALUE, "3"},
  {FCPH_GET_LOCAL_NODES_COUNT_REQ, FR_VALUE, "2"},
  {FCPH_GET_NODE_WWN_REQ, FR_VALUE, "100000E08B06789A"},
  {FCPH_SET_NODE_WWN_REQ, FR_NONE, ""},
  {FCPH_GET_NODE_PORT_CT_REQ, FR_VALUE, "1"},
  {FCPH_GET_REMOTE_NODE_CT_REQ, FR_VALUE, "2"},
  {FCPH_GET_SEND_OPS_REQ, FR_VALUE, ">=5000"},
  {FCPH_GET_RCV_OPS_REQ, FR_VALUE, ">=4800"},
  {FCPH_GET_SEND_BYTES_REQ, FR_VALUE, ">=10240000"},
  {FCPH_GET_RCV_BYTES_REQ, FR_VALUE, ">=9830400"},
  {FCPH_GET_SEND_ERRORS_REQ, FR_VALUE, "0"},
  {FCPH_GET_RCV_ERRORS_REQ, FR_VALUE, "1"},
  {FCPH_GET_SEND_DISCARD_REQ, FR_VALUE, "0"},
  {FCPH_GET_PORTWWN_REQ, FR_VALUE, "200000E08B012345"},
  {FCPH_GET_REMOTE_NODE_WWN_REQ, FR_VALUE, "200000203711B002"},
  {FCPH_GET_REMOTE_NODE_PC_REQ, FR_VALUE, "2"},
  {FCPH_GET_REMOTE_NODE_TYPE_REQ, FR_VALUE, "2"},
  {FCPH_GET_REMOTE_NODE_CLASS_REQ, FR_VALUE, "3"},
  {FCPH_SET_FC_PORT_WWN_REQ, FR_NONE, ""},
  {FCPH_GET_PORT_USR_TOPOLOGY_REQ, FR_VALUE, "0"},
  {FCPH_SET_PORT_USR_TOPOLOGY_REQ, FR_NONE, ""},
  {FCPH_GET_RCV_DISCARD_REQ, FR_VALUE, "0"},
  {FCPH_GET_REMOTE_NODE_PORTWWN_REQ, FR_VALUE, "220000203711A001"},
  {FCPH_GET_REMOTE_NODE_FCADDR_REQ, FR_VALUE, "65794"},
  {FCPH_GET_FC_ADDRESS_REQ, FR_VALUE, "65792"},
  {FCPH_GET_TX_DISCARDS_REQ, FR_VALUE, "0"},
  {FCPH_GET_RX_DISCARDS_REQ, FR_VALUE, "4"},
  {FCPH_GET_INVALID_CRC_REQ, FR_VALUE, "3"},
  {FCPH_GET_BAD_CHARS_REQ, FR_VALUE, "7"},
  {FCPH_GET_LOSS_OF_SIGNAL_REQ, FR_VALUE, "1"},
  {FCPH_GET_LOSS_OF_SYNC_REQ, FR_VALUE, "2"},
  {FCPH_GET_LINK_FAILURES_REQ, FR_VALUE, "1"},
  {FCPH_GET_TX_SEQS64_REQ, FR_VALUE, ">=1200"},
  {FCPH_GET_RX_SEQS64_REQ, FR_VALUE, ">=1100"},
  {FCPH_GET_TX_BYTES64_REQ, FR_VALUE, ">=2457600"},
  {FCPH_GET_RX_BYTES64_REQ, FR_VALUE, ">=2252800"},
  {FCPH_GET_TX_ERRORS64_REQ, FR_VALUE, "0"},
  {FCPH_GET_RX_ERRORS64_REQ, FR_VALUE, "2"},
  {FCPH_GET_TX_DISCARDS64_REQ, FR_VALUE, "0"},
  {FCPH_GET_RX_DISCARDS64_REQ, FR_VALUE, "4"},
  {FCPH_GET_INVALID_CRC64_REQ, FR_VALUE, "3"},
  {FCPH_GET_BAD_CHARS64_REQ, FR_VALUE, "7"},
  {FCPH_GET_LOSS_OF_SIGNAL64_REQ, FR_VALUE, "1"},
  {FCPH_GET_LOSS_OF_SYNC64_REQ, FR_VALUE, "2"},
  {FCPH_GET_LINK_FAILURES64_REQ, FR_VALUE, "1"},
  {FCPH_GET_TX_FRAMES64_REQ, FR_VALUE, ">=2400"},
  {FCPH_GET_RX_FRAMES64_REQ, FR_VALUE, ">=2200"},
  {FCPH_GET_TX_WORDS64_REQ, FR_VALUE, ">=614400"},
  {FCPH_GET_RX_WORDS64_REQ, FR_VALUE, ">=563200"},
  {FCPH_GET_ERROR_FRAMES64_REQ, FR_VALUE, "2"},
  {FCPH_GET_FCP_INPUT_MB64_REQ, FR_VALUE, "2"},
  {FCPH_GET_FCP_OUTPUT_MB64_REQ, FR_VALUE, "2"},
  {ZUL_GET_ADAPTER_COUNT, FR_VALUE, "2"},
  {ZUL_GET_ADAPTER_NAME, FR_VALUE, "ifc@2,1"},
  {ZUL_GET_FCP_MANUAL_ID, FR_VALUE, "0"},
  {ZUL_SET_FCP_MANUAL_ID, FR_NONE, ""},
  {ZUL_GET_REMNODE_TGT_ID, FR_VALUE, "0"},
  {ZUL_SET_REMNODE_TGT_ID, FR_NONE, ""},
  {ZUL_GET_REMNODE_BLOCKED, FR_VALUE, "0"},
  {ZUL_SET_REMNODE_BLOCKED, FR_NONE, ""},
  {ZUL_FCP, FR_NONE, ""},  // its objects: FcpObjects below
  {HPD_HMK_ADAPTER_INFO, FR_BUS_NAME, "PCI"},
  {HPD_HMK_DUPLEX_STATUS, FR_VALUE, "2"},
  {HPD_HMK_ADAPTER_PORTWWN, FR_VALUE, "200000E08B012345"},
};
// clang-format on

class IfcsimCatalogue : public IfcsimTest {
 protected:
  void SetUp() override { start({}, kOwner, "CATTEST"); }

  // Sends a request with its keys and returns the message the owner receives.
  conn::post_result exchange(const fm_msg_def& m, std::vector<uint8_t> data = {}) {
    if (data.empty()) {
      data.assign(m.size, 0);
      if (const fm_field* f = fm_req_field(m, FR_CODE)) fm_put_u32(data.data(), *f, m.request);
      if (const fm_field* f = fm_req_field(m, FR_REQ_ID)) fm_put_u32(data.data(), *f, 77);
      for (const fm_field& f : m.req) {
        std::vector<uint8_t> k = key_for(m.request, f.role);
        if (!k.empty()) std::memcpy(data.data() + f.offset, k.data(), k.size());
      }
    }
    std::string dst = dest(m);
    EXPECT_EQ(main_->send_by_name(dst, kOwner, m.request, data).result, 0);
    return rx_->post(kOwner);
  }
  static std::string dest(const fm_msg_def& m) {
    char sif[16];
    switch (m.dest_kind) {
      case FM_DEST_SIF_N:
        fm_sif_dest(1, sif, sizeof(sif));
        return sif;
      case FM_DEST_ADAPTER:
        return "ifc@1,0";
      default:
        return m.dest ? m.dest : "";
    }
  }
};

TEST_F(IfcsimCatalogue, EveryRequestGetsItsAnswerInItsLayout) {
  std::map<uint32_t, const expect_row*> want;
  for (const expect_row& e : expectations) want[e.request] = &e;
  int requests = 0;
  for (const fm_msg_def& m : fm_catalogue) {
    if (!m.request) continue;
    requests++;
    SCOPED_TRACE(m.req_name);
    ASSERT_TRUE(want.count(m.request)) << "no expectation for this request";
    const expect_row& e = *want[m.request];
    conn::post_result r = exchange(m);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.urb.status, uint32_t(Imsg_Buf_Rcvd));
    EXPECT_EQ(r.hdr.signature, IMSG_SIGNATURE);
    EXPECT_EQ(r.hdr.msg_num, m.answer) << m.ans_name;
    EXPECT_EQ(r.hdr.dst_handle, kOwner);
    EXPECT_EQ(r.hdr.data, 96u);
    EXPECT_EQ(r.hdr.data_length, m.size);
    ASSERT_EQ(r.data.size(), m.size);
    if (m.family == FM_FCPH) {
      EXPECT_EQ(fm_get_u32(r.data.data(), FM_FCPH_CODE), m.answer);
    }
    if (e.role == FR_NONE) continue;
    const fm_field* f = fm_ans_field(m, e.role);
    ASSERT_NE(f, nullptr);
    std::string got = field_text(r.data, *f);
    std::string v = e.value;
    if (v.rfind(">=", 0) == 0) {
      EXPECT_GE(std::stoull(got), std::stoull(v.substr(2)));
    } else {
      EXPECT_EQ(got, v);
    }
  }
  EXPECT_EQ(requests, int(sizeof(expectations) / sizeof(expectations[0])));
}

TEST_F(IfcsimCatalogue, AdapterAnswersCarryStatusAndItems) {
  const fm_msg_def& count = *fm_find(ZUL_GET_ADAPTER_COUNT);
  conn::post_result r = exchange(count);
  EXPECT_EQ(fm_get_u32(r.data.data(), *fm_ans_field(count, FR_STATUS)), 1u);
  // An adapter index beyond the adapters: empty name and a failed status.
  const fm_msg_def& name = *fm_find(ZUL_GET_ADAPTER_NAME);
  std::vector<uint8_t> d(name.size, 0);
  fm_put_u32(d.data(), *fm_req_field(name, FR_ADAPTER_INDEX), 7);
  r = exchange(name, d);
  EXPECT_EQ(field_text(r.data, *fm_ans_field(name, FR_VALUE)), "");
  EXPECT_EQ(fm_get_u32(r.data.data(), *fm_ans_field(name, FR_STATUS)), 2u);
  // Each item of the adapter information is echoed and filled.
  const fm_msg_def& info = *fm_find(HPD_HMK_ADAPTER_INFO);
  for (uint32_t item : {1u, 2u, 3u}) {
    std::vector<uint8_t> q(info.size, 0);
    fm_put_u32(q.data(), *fm_req_field(info, FR_ITEM), item);
    r = exchange(info, q);
    EXPECT_EQ(fm_get_u32(r.data.data(), *fm_ans_field(info, FR_ITEM_ECHO)), item);
    EXPECT_EQ(field_text(r.data, *fm_ans_field(info, FR_PORT_COUNT)), "1");
    EXPECT_EQ(field_text(r.data, *fm_ans_field(info, FR_MODEL)),
              "Corvex FC-2200 PCI Fibre Channel Adapter");
  }
  // The second adapter's own component answers for its port.
  std::vector<uint8_t> q(256, 0);
  ASSERT_EQ(main_->send_by_name("ifc@2,1", kOwner, HPD_HMK_ADAPTER_PORTWWN, q).result, 0);
  r = rx_->post(kOwner);
  EXPECT_EQ(hex(r.data.data() + 4, 8), "200000E08B06789A");
}

struct fcp_case {
  uint32_t obj_id;
  const char* remote;  // null: a node object
  uint32_t lun;
  uint32_t type, count;
  const char* value;  // text, decimal (types 1, 2) or hex (type 3)
};

// clang-format off
const fcp_case fcp_cases[] = {
  {1, nullptr, 0, 1, 1, "0"},
  {2, nullptr, 0, 4, 15, "kavon-host-ifc0"},
  {3, nullptr, 0, 4, 6, "Online"},
  {4, nullptr, 0, 4, 1, "3"},
  {5, nullptr, 0, 2, 1, ">=5000"},
  {6, nullptr, 0, 2, 1, ">=4800"},
  {7, nullptr, 0, 2, 1, ">=10240000"},
  {8, nullptr, 0, 2, 1, ">=9830400"},
  {9, nullptr, 0, 2, 1, "0"},
  {10, nullptr, 0, 2, 1, "1"},
  {11, nullptr, 0, 2, 1, "0"},
  {12, nullptr, 0, 2, 1, "0"},
  {13, "200000203711B002", 0, 1, 1, "2"},
  {14, "200000203711B002", 0, 1, 1, "1"},
  {15, "200000203711B002", 0, 1, 1, "1"},
  {16, "200000203711A001", 1, 3, 8, "0000020232000000|CORVEX  RAIDARRAY 5 1.0"},
  {17, "200000203711A001", 0, 1, 1, "2"},
  {18, "200000203711B002", 0, 1, 1, "1"},
  {19, "200000203711A001", 1, 1, 1, "1"},
  {20, "200000203711A001", 1, 3, 8, "0001000000000000"},
};
// clang-format on

std::vector<uint8_t> fcp_request(uint32_t obj_id, const char* remote, uint32_t lun) {
  std::vector<uint8_t> d(256, 0);
  zul_msg* z = reinterpret_cast<zul_msg*>(d.data());
  z->obj_id = obj_id;
  z->obj_type = 1;
  z->obj_type_cnt = 1;
  z->req_id = 900 + obj_id;
  z->index = lun;
  std::memcpy(z->node_wwn, wwn("100000E08B012345").data(), 8);
  if (remote) std::memcpy(z->remote_node_wwn, wwn(remote).data(), 8);
  return d;
}

TEST_F(IfcsimCatalogue, FcpObjects) {
  const fm_msg_def& m = *fm_find(ZUL_FCP);
  for (const fcp_case& c : fcp_cases) {
    SCOPED_TRACE(c.obj_id);
    conn::post_result r = exchange(m, fcp_request(c.obj_id, c.remote, c.lun));
    ASSERT_EQ(r.hdr.msg_num, ZUL_FCP_RESP);
    ASSERT_EQ(r.data.size(), 256u);
    const zul_msg* z = reinterpret_cast<const zul_msg*>(r.data.data());
    EXPECT_EQ(z->obj_id, c.obj_id);
    EXPECT_EQ(z->status, 1u);
    EXPECT_EQ(z->req_id, 900 + c.obj_id);
    EXPECT_EQ(z->obj_type, c.type);
    EXPECT_EQ(z->obj_type_cnt, c.count);
    std::string got;
    uint32_t u = wire_get_u32(z->value);
    if (c.type == 4) got = reinterpret_cast<const char*>(z->value);
    if (c.type == 1 || c.type == 2) got = std::to_string(u);
    if (c.type == 3) got = hex(z->value, 8);
    if (c.obj_id == 16)
      got += "|" + std::string(reinterpret_cast<const char*>(r.data.data() + 120));
    std::string v = c.value;
    if (v.rfind(">=", 0) == 0) {
      EXPECT_GE(u, std::stoul(v.substr(2)));
    } else {
      EXPECT_EQ(got, v);
    }
  }
  // Unknown keys and unknown objects fail with status 2.
  for (auto [obj, remote] :
       {std::pair<uint32_t, const char*>{13, "0000000000000001"}, {99, nullptr}}) {
    conn::post_result r = exchange(m, fcp_request(obj, remote, 0));
    EXPECT_EQ(reinterpret_cast<const zul_msg*>(r.data.data())->status, 2u) << obj;
  }
}

// Sets change the model: a later get sees the new value.
TEST_F(IfcsimCatalogue, SetsPersist) {
  auto set_and_get = [&](uint32_t set, std::vector<std::pair<fm_role, std::vector<uint8_t>>> fields,
                         uint32_t get) {
    const fm_msg_def& s = *fm_find(set);
    std::vector<uint8_t> d(s.size, 0);
    if (const fm_field* f = fm_req_field(s, FR_CODE)) fm_put_u32(d.data(), *f, set);
    for (auto& [role, bytes] : fields) {
      const fm_field* f = fm_req_field(s, role);
      EXPECT_NE(f, nullptr);
      if (f) std::memcpy(d.data() + f->offset, bytes.data(), bytes.size());
    }
    conn::post_result r = exchange(s, d);
    EXPECT_EQ(r.hdr.msg_num, s.answer);
    const fm_msg_def& g = *fm_find(get);
    r = exchange(g);
    return field_text(r.data, *fm_ans_field(g, FR_VALUE));
  };
  std::vector<uint8_t> port = wwn("200000E08B012345"), node = wwn("100000E08B012345"),
                       remote = wwn("200000203711A001");
  EXPECT_EQ(set_and_get(FCPH_SET_PORT_STATE_REQ, {{FR_PORT_WWN, port}, {FR_NEW_VALUE, u32(0)}},
                        FCPH_GET_PORT_STATE_REQ),
            "0");
  EXPECT_EQ(
      set_and_get(FCPH_SET_PORT_USR_TOPOLOGY_REQ, {{FR_PORT_WWN, port}, {FR_NEW_VALUE, u32(3)}},
                  FCPH_GET_PORT_USR_TOPOLOGY_REQ),
      "3");
  EXPECT_EQ(set_and_get(ZUL_SET_FCP_MANUAL_ID, {{FR_NEW_VALUE, u32(1)}}, ZUL_GET_FCP_MANUAL_ID),
            "1");
  EXPECT_EQ(set_and_get(ZUL_SET_REMNODE_TGT_ID,
                        {{FR_NODE_WWN, node}, {FR_REMOTE_WWN, remote}, {FR_NEW_VALUE, u32(9)}},
                        ZUL_GET_REMNODE_TGT_ID),
            "9");
  EXPECT_EQ(set_and_get(ZUL_SET_REMNODE_BLOCKED,
                        {{FR_NODE_WWN, node}, {FR_REMOTE_WWN, remote}, {FR_NEW_VALUE, u32(1)}},
                        ZUL_GET_REMNODE_BLOCKED),
            "1");
  // A new node WWN: node index 0 now answers it; a new port WWN moves the port.
  EXPECT_EQ(set_and_get(FCPH_SET_NODE_WWN_REQ,
                        {{FR_NODE_WWN, node}, {FR_NEW_WWN, wwn("10000000000000AA")}},
                        FCPH_GET_LOCAL_NODES_COUNT_REQ),
            "2");
  EXPECT_NE(sim_->running(), false);
  std::string dump = ctl("dump");
  EXPECT_NE(dump.find("\"10000000000000AA\""), std::string::npos);
  set_and_get(FCPH_SET_FC_PORT_WWN_REQ,
              {{FR_PORT_WWN, port}, {FR_NEW_WWN, wwn("2000000000000BBB")}},
              FCPH_GET_PORT_SPEED_REQ);
  dump = ctl("dump");
  EXPECT_NE(dump.find("\"wwn\":\"2000000000000BBB\""), std::string::npos);
  // FCP object sets: class preferences of the node, service class of a remote node.
  const fm_msg_def& fcp = *fm_find(ZUL_FCP);
  std::vector<uint8_t> d = fcp_request(4 | FM_SET_BIT, nullptr, 0);
  std::memset(d.data() + 4, 0, 252);
  std::memcpy(d.data() + 4, "2", 2);
  std::memcpy(d.data() + 32, wwn("10000000000000AA").data(), 8);
  conn::post_result r = exchange(fcp, d);
  EXPECT_EQ(reinterpret_cast<const zul_msg*>(r.data.data())->obj_id, 4u | FM_SET_BIT);
  EXPECT_EQ(reinterpret_cast<const zul_msg*>(r.data.data())->status, 1u);
  EXPECT_NE(ctl("dump").find("\"class_prefs\":\"2\""), std::string::npos);
}

// A change made over the control socket (a link taken down, a remote node blocked) is
// what the next get reads.
TEST_F(IfcsimCatalogue, ControlSetsShowInTheNextGet) {
  const struct {
    const char* pointer;
    const char* value;
    uint32_t request;
    const char* want;
  } cases[] = {
      {"/adapters/0/port/link_state", "0", FCPH_GET_LINK_STATE_REQ, "0"},
      {"/adapters/0/port/link_state", "1", FCPH_GET_LINK_STATE_REQ, "1"},
      {"/adapters/0/port/state", "0", FCPH_GET_PORT_STATE_REQ, "0"},
      {"/adapters/0/port/speed", "4", FCPH_GET_PORT_SPEED_REQ, "4"},
      {"/adapters/0/node/remote_nodes/0/blocked", "1", ZUL_GET_REMNODE_BLOCKED, "1"},
      {"/adapters/0/node/remote_nodes/0/blocked", "0", ZUL_GET_REMNODE_BLOCKED, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + c.value);
    ASSERT_EQ(ctl(std::string("set ") + c.pointer + " " + c.value), "ok");
    const fm_msg_def& m = *fm_find(c.request);
    EXPECT_EQ(field_text(exchange(m).data, *fm_ans_field(m, FR_VALUE)), c.want);
  }
  // The FCP object of blocking reads the same value.
  ASSERT_EQ(ctl("set /adapters/0/node/remote_nodes/0/blocked 1"), "ok");
  conn::post_result r = exchange(*fm_find(ZUL_FCP), fcp_request(15, "200000203711A001", 0));
  EXPECT_EQ(wire_get_u32(reinterpret_cast<const zul_msg*>(r.data.data())->value), 1u);
}

TEST_F(IfcsimCatalogue, CountersAdvanceWithTime) {
  const fm_msg_def& m = *fm_find(FCPH_GET_TX_BYTES_REQ);
  uint32_t first = fm_get_u32(exchange(m).data.data(), *fm_ans_field(m, FR_VALUE));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t second = fm_get_u32(exchange(m).data.data(), *fm_ans_field(m, FR_VALUE));
  EXPECT_GT(second, first);
}

TEST_F(IfcsimCatalogue, RequestsToTheWrongComponentGetNoAnswer) {
  // Sent to a component that does not serve it, then a request that is answered: the
  // first answer the owner receives is the second request's.
  std::vector<uint8_t> d(256, 0);
  ASSERT_EQ(main_->send_by_name("fcp", kOwner, FCPH_GET_PORT_SPEED_REQ, d).result, 0);
  ASSERT_EQ(main_->send_by_name("ifc@9,9", kOwner, HPD_HMK_DUPLEX_STATUS, d).result, 0);
  ASSERT_EQ(main_->send_by_name("fcph", kOwner, 0x15000000, d).result, 0);
  conn::post_result r = exchange(*fm_find(FCPH_GET_PORT_STATE_REQ));
  EXPECT_EQ(r.hdr.msg_num, FCPH_GET_PORT_STATE_CNF);
  EXPECT_EQ(ctl("stats").rfind("requests 6 register 1 deregister 0 send 4 post 1", 0), 0u)
      << ctl("stats");
}

}  // namespace
