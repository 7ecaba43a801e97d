// The message catalogue: look-ups, destinations, sizes and field access.
#include "fcmsg/fcmsg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fcmsg/fcmsg_trace.h"

namespace {

TEST(Fcmsg, LookupByNumberAndName) {
  struct {
    uint32_t num;
    const char* name;
    uint32_t request;
  } cases[] = {
      {0x15000016, "FCPH_GET_PORT_SPEED_REQ", 0x15000016},
      {0x15000017, "FCPH_GET_PORT_SPEED_CNF", 0x15000016},
      {0x15000097, "FCPH_GET_FC_ADDRESS_CNF", 0x15000096},
      {0x1E00000B, "ZUL_GET_ADAPTER_NAME", 0x1E00000B},
      {0x9E000011, "ZUL_SET_REMNODE_BLOCKED_RESP", 0x1E000011},
      {0x0B00001E, "ZUL_FCP", 0x0B00001E},
      {0x8B00001E, "ZUL_FCP_RESP", 0x0B00001E},
      {0x94000014, "HPD_HMK_ADAPTER_INFO_CONF", 0x14000014},
      {0x0300000B, "FC_LOG_MSG", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fm_msg_def* m = fm_find(c.num);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->request, c.request);
    EXPECT_STREQ(fm_name(c.num), c.name);
    EXPECT_EQ(fm_find_name(c.name), m);
  }
  for (uint32_t unknown : {0u, 0x15000000u, 0x1500002Au, 0x7F000001u}) {
    EXPECT_EQ(fm_find(unknown), nullptr) << unknown;
    EXPECT_EQ(fm_name(unknown), nullptr);
  }
  EXPECT_EQ(fm_find_name("FCPH_GET_PORT_SPEED"), nullptr);
  char buf[16];
  EXPECT_STREQ(fm_trace_name(0x7F000001, buf, sizeof(buf)), "0x7F000001");
  EXPECT_STREQ(fm_trace_name(ZUL_FCP, buf, sizeof(buf)), "ZUL_FCP");
}

TEST(Fcmsg, EveryNumberAndNameOnce) {
  std::set<uint32_t> nums;
  std::set<std::string> names;
  for (const fm_msg_def& m : fm_catalogue) {
    if (m.request) {
      EXPECT_TRUE(nums.insert(m.request).second) << m.req_name;
    }
    EXPECT_TRUE(nums.insert(m.answer).second) << m.ans_name;
    if (m.req_name) {
      EXPECT_TRUE(names.insert(m.req_name).second);
    }
    EXPECT_TRUE(names.insert(m.ans_name).second);
  }
  EXPECT_EQ(nums.size(), 2 * fm_catalogue_size - 1);
}

TEST(Fcmsg, SizesAndDestinations) {
  for (const fm_msg_def& m : fm_catalogue) {
    SCOPED_TRACE(m.ans_name);
    uint32_t want = m.request == ZUL_GET_ADAPTER_COUNT || m.request == ZUL_GET_ADAPTER_NAME ? 1024
                    : m.request == HPD_HMK_ADAPTER_INFO                                     ? 512
                    : m.family == FM_EVENT                                                  ? 88
                                                                                            : 256;
    EXPECT_EQ(m.size, want);
    switch (m.family) {
      case FM_FCPH:
        EXPECT_STREQ(m.dest, "fcph");
        break;
      case FM_ZUL:
        EXPECT_STREQ(m.dest, "/pvd/fcp0.sif");
        break;
      case FM_FCP:
        EXPECT_STREQ(m.dest, "fcp");
        break;
      case FM_HPD:
        EXPECT_EQ(m.dest_kind, FM_DEST_ADAPTER);
        break;
      case FM_EVENT:
        EXPECT_EQ(m.dest_kind, FM_DEST_NONE);
        break;
    }
  }
  EXPECT_EQ(fm_find(ZUL_GET_ADAPTER_NAME)->dest_kind, FM_DEST_SIF_N);
  struct {
    uint32_t adapter;
    const char* dest;
  } sif[] = {
      {0, "/pvd/fcp0.sif"}, {1, "/pvd/fcp1.sif"}, {3, "/pvd/fcp3.sif"}, {10, "/pvd/fcp:.sif"}};
  for (const auto& c : sif) {
    char buf[16];
    fm_sif_dest(c.adapter, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.dest);
  }
  char small[5];
  fm_sif_dest(1, small, sizeof(small));
  EXPECT_STREQ(small, "/pvd");
}

// The request of the port speed: its number at 12, the WWN at 80 to 87, nothing else.
TEST(Fcmsg, PortSpeedRequestLayout) {
  const fm_msg_def& m = *fm_find(FCPH_GET_PORT_SPEED_REQ);
  std::vector<uint8_t> d(m.size, 0);
  fm_put_u32(d.data(), *fm_req_field(m, FR_CODE), m.request);
  const uint8_t wwn[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  fm_put_bytes(d.data(), *fm_req_field(m, FR_PORT_WWN), wwn);
  for (size_t i = 0; i < d.size(); i++) {
    uint8_t want = i >= 12 && i < 16   ? "\x16\x00\x00\x15"[i - 12]
                   : i >= 80 && i < 88 ? wwn[i - 80]
                                       : 0;
    EXPECT_EQ(d[i], want) << i;
  }
  EXPECT_EQ(fm_ans_field(m, FR_VALUE)->offset, 84);
  EXPECT_EQ(fm_req_field(m, FR_REQ_ID), nullptr);
  // Agent requests carry their request id at 0; the adapter information its item there.
  EXPECT_EQ(fm_req_field(*fm_find(ZUL_GET_ADAPTER_NAME), FR_REQ_ID)->offset, 0);
  EXPECT_EQ(fm_req_field(*fm_find(ZUL_GET_ADAPTER_NAME), FR_ADAPTER_INDEX)->offset, 4);
  EXPECT_EQ(fm_req_field(*fm_find(HPD_HMK_ADAPTER_INFO), FR_REQ_ID), nullptr);
  EXPECT_EQ(fm_req_field(*fm_find(HPD_HMK_ADAPTER_INFO), FR_ITEM)->offset, 0);
  EXPECT_EQ(fm_req_field(*fm_find(HPD_HMK_DUPLEX_STATUS), FR_REQ_ID)->offset, 0);
}

// The port layer's extension: the port WWN is its only key, whole in the answer (the count
// at 96 sits behind it; the status is the family's word at 16); 32-bit rows then 64-bit rows.
TEST(Fcmsg, ExtensionCountersCarryTheirCountBehindTheKey) {
  int narrow = 0, wide = 0;
  for (const fm_msg_def& m : fm_catalogue) {
    if (m.family != FM_FCPH || m.request < FM_FCPH_EXT_FIRST) continue;
    SCOPED_TRACE(m.req_name);
    EXPECT_EQ(fm_req_field(m, FR_PORT_WWN)->offset, 80);
    EXPECT_EQ(m.req[1].role, FR_NONE);
    const fm_field& v = *fm_ans_field(m, FR_VALUE);
    EXPECT_EQ(v.offset, 96);
    EXPECT_EQ(m.ans[1].role, FR_NONE);
    (v.kind == FM_U64 ? wide : narrow)++;
    EXPECT_EQ(v.kind == FM_U64, std::string_view(m.req_name).ends_with("64_REQ"));
  }
  EXPECT_EQ(narrow, 7);
  EXPECT_EQ(wide, 20);
  EXPECT_STREQ(fm_name(0x150000A5), "FCPH_GET_INVALID_CRC_CNF");
  EXPECT_STREQ(fm_name(0x150000C4), "FCPH_GET_TX_BYTES64_REQ");

  // A count into a field of either width: the u32 field keeps the low 32 bits.
  uint8_t d[16] = {};
  fm_field w = fm_u64(FR_VALUE, 8), n = fm_u32(FR_VALUE, 0);
  fm_put_count(d, w, 0x0102030405060708ull);
  EXPECT_EQ(d[8], 0x08);
  EXPECT_EQ(d[15], 0x01);
  EXPECT_EQ(fm_get_u64(d, w), 0x0102030405060708ull);
  fm_put_count(d, n, 0x1FFFFFFFEull);
  EXPECT_EQ(fm_get_u32(d, n), 0xFFFFFFFEu);
  EXPECT_EQ(d[4], 0);  // nothing written past the u32
  EXPECT_EQ(d[8], 0x08);
}

TEST(Fcmsg, SetsReadNothingBack) {
  std::set<uint32_t> sets;
  for (const fm_msg_def& m : fm_catalogue)
    if (fm_is_set(m)) sets.insert(m.request);
  EXPECT_EQ(sets, (std::set<uint32_t>{FCPH_SET_PORT_STATE_REQ, FCPH_SET_NODE_WWN_REQ,
                                      FCPH_SET_FC_PORT_WWN_REQ, FCPH_SET_PORT_USR_TOPOLOGY_REQ,
                                      ZUL_SET_FCP_MANUAL_ID, ZUL_SET_REMNODE_TGT_ID,
                                      ZUL_SET_REMNODE_BLOCKED}));
}

TEST(Fcmsg, FieldAccess) {
  uint8_t d[16] = {};
  fm_field u = fm_u32(FR_VALUE, 4), t = fm_text(FR_VALUE, 8, 8), b = fm_byte(FR_VALUE, 1);
  fm_put_u32(d, u, 0x01020304);
  EXPECT_EQ(d[4], 4);
  EXPECT_EQ(d[7], 1);
  EXPECT_EQ(fm_get_u32(d, u), 0x01020304u);
  fm_put_text(d, t, "a long text");  // cut to 7 characters and terminated
  EXPECT_EQ(fm_get_text(d, t), "a long ");
  EXPECT_EQ(d[15], 0);
  fm_put_text(d, t, "ab");
  EXPECT_EQ(fm_get_text(d, t), "ab");
  EXPECT_EQ(d[10], 0);
  EXPECT_EQ(b.size, 1);
  // A text that fills its field without a terminator is read within the field.
  std::memset(d + 8, 'x', 8);
  EXPECT_EQ(fm_get_text(d, t), "xxxxxxxx");
}

TEST(Fcmsg, FcpObjectNames) {
  EXPECT_STREQ(fm_fcp_object_name(1), "Auto Assign SCSI ID");
  EXPECT_STREQ(fm_fcp_object_name(2), "Node Name");
  EXPECT_STREQ(fm_fcp_object_name(16), "Description");
  EXPECT_STREQ(fm_fcp_object_name(20), "SCSI III Address");
  EXPECT_EQ(fm_fcp_object_name(0), nullptr);
  EXPECT_EQ(fm_fcp_object_name(21), nullptr);
  EXPECT_EQ(fm_fcp_object_name(13 | FM_SET_BIT), nullptr);
}

}  // namespace
