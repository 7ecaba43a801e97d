// The object tables' shape and the index extraction into an FCP object request.
#include "agent/objects/sndtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/objects/fcoid.h"
#include "agent/objects/sndflow.h"
#include "agent/objects/sndobj.h"
#include "agent/server/fclog.h"
#include "fcmsg/fcmsg.h"

namespace {

int rows(const snd_sw_entry* table) {
  int n = 0;
  while (table[n].oid != nullptr) ++n;
  return n;
}

TEST(ObjectTables, Shape) {
  EXPECT_EQ(rows(snd_getsw), SND_GETSW_ROWS);
  EXPECT_EQ(rows(snd_setsw), SND_SETSW_ROWS);
  for (const snd_sw_entry* table : {snd_getsw, snd_setsw}) {
    for (int i = 0; table[i].oid != nullptr; ++i) {
      const snd_sw_entry& r = table[i];
      EXPECT_NE(r.handler, nullptr) << r.oid;
      EXPECT_EQ(r.oid_len, fc_oidlen(r.oid)) << r.oid;
      EXPECT_GE(r.index_cnt, 0);
      EXPECT_LE(r.index_cnt, 3);
      EXPECT_EQ(strlen(r.index_kinds), static_cast<size_t>(r.index_cnt) + 1) << r.oid;
      EXPECT_EQ(r.index_kinds[r.index_cnt], ' ') << r.oid;
      EXPECT_GE(r.value_type, FCT_INT);
      EXPECT_LE(r.value_type, FCT_UINT64);
      // In order of the object tree, and no suffix is a component-wise prefix of another.
      if (i > 0) {
        EXPECT_LT(fc_oidNcmp(table[i - 1].oid, r.oid, 8), 0) << r.oid;
      }
      for (int j = 0; table[j].oid != nullptr; ++j) {
        if (j == i) continue;
        EXPECT_NE(fc_oidNcmp(table[j].oid, r.oid, r.oid_len), 0) << table[j].oid << " " << r.oid;
      }
      // The generic FCP object handler's rows carry an object id.
      if (r.handler == snd_get_fcp_msg || r.handler == snd_set_fcp_msg) {
        EXPECT_NE(fm_fcp_object_name(r.arg), nullptr) << r.oid;
      }
    }
  }
}

const snd_sw_entry* find(const snd_sw_entry* table, const char* oid) {
  for (; table->oid != nullptr; ++table)
    if (strcmp(table->oid, oid) == 0) return table;
  return nullptr;
}

// Rows whose fields stand out (arguments, index kinds, value forms), every field checked.
TEST(ObjectTables, DistinctiveRows) {
  struct Case {
    const snd_sw_entry* table;
    const char* oid;
    snd_handler_t handler;
    uint32_t arg;
    int32_t index_cnt;
    const char* kinds;
    int32_t type;
    uint32_t size;
  } cases[] = {
      {snd_getsw, "1.1.0", snd_drv_rev, 0, 0, " ", 4, 156},
      {snd_getsw, "2.2.0", snd_get_ipaddr, 0, 0, " ", 3, 4},
      {snd_getsw, "2.10.0", snd_get_log_level, 0, 0, " ", 1, 3},
      {snd_getsw, "2.11.0", snd_get_fcp_manual_id, 1, 0, " ", 1, 1},
      {snd_getsw, "3.4.1.2", snd_get_adapt_port, 0, 2, "AI ", 3, 8},
      {snd_getsw, "3.6.1.5", snd_get_conn_link_trans, 0, 2, "PI ", 2, 1},
      {snd_getsw, "3.7.1.7", snd_get_fcport_fcaddr, 0, 1, "P ", 8, 1},
      {snd_getsw, "3.7.1.9", snd_get_req_fcp_addr, 0, 1, "P ", 3, 1},
      {snd_getsw, "4.3.1.17", snd_get_node_io_metrics, 0, 1, "N ", 4, 56},
      {snd_getsw, "4.4.1.3", snd_get_fcp_msg, 4, 1, "N ", 4, 6},
      {snd_getsw, "4.5.1.6", snd_get_ip_class_pref, 0, 1, "N ", 4, 6},
      {snd_getsw, "4.8.1.2", snd_get_remnode_type, 0, 2, "NR ", 7, 4},
      {snd_getsw, "4.9.1.2", snd_remnode_tgt_info, ZUL_GET_REMNODE_TGT_ID, 2, "NR ", 1, 1},
      {snd_getsw, "4.9.1.3", snd_remnode_tgt_info, ZUL_GET_REMNODE_BLOCKED, 2, "NR ", 1, 1},
      {snd_getsw, "4.9.1.6", snd_get_fcp_msg, 18, 2, "NR ", 1, 1},
      {snd_getsw, "4.12.1.1", snd_get_remnode_port_fcaddr, 0, 3, "NRP ", 8, 1},
      {snd_getsw, "4.13.1.5", snd_get_fcp_msg, 16, 3, "NRI ", 4, 32},
      {snd_getsw, "4.13.1.9", snd_fc_notYet, 0, 3, "NRI ", 1, 1},
      {snd_getsw, "4.13.1.10", snd_get_fcp_msg, 16, 3, "NRI ", 3, 8},
      {snd_getsw, "5.1.0", fclog_size, 0, 0, " ", 2, 1},
      {snd_getsw, "5.2.1.3", fclog_read, 0, 2, "OS ", 4, 4096},
      {snd_setsw, "2.10.0", snd_set_log_level, 0, 0, " ", 3, 3},
      {snd_setsw, "2.11.0", snd_set_fcp_manual_id, 1, 0, " ", 1, 1},
      {snd_setsw, "3.7.1.9", snd_set_req_fcp_addr, 0, 1, "P ", 3, 3},
      {snd_setsw, "4.4.1.3", snd_set_fcp_msg, 4, 1, "N ", 4, 6},
      {snd_setsw, "4.6.1.2", snd_set_node_port, 0, 2, "NI ", 3, 8},
      {snd_setsw, "4.9.1.1", snd_set_fcp_msg, 13, 2, "NR ", 1, 1},
      {snd_setsw, "4.9.1.2", snd_remnode_tgt_info, ZUL_SET_REMNODE_TGT_ID, 2, "NR ", 1, 1},
      {snd_setsw, "4.9.1.3", snd_remnode_tgt_info, ZUL_SET_REMNODE_BLOCKED, 2, "NR ", 1, 1},
      {snd_setsw, "4.13.1.8", snd_issue_read_cap_op, 0, 3, "NRI ", 4, 156},
      {snd_setsw, "5.3.0", fclog_write_msg, 0, 0, " ", 4, 128},
  };
  for (const auto& c : cases) {
    const snd_sw_entry* r = find(c.table, c.oid);
    ASSERT_NE(r, nullptr) << c.oid;
    EXPECT_EQ(r->handler, c.handler) << c.oid;
    EXPECT_EQ(r->arg, c.arg) << c.oid;
    EXPECT_EQ(r->index_cnt, c.index_cnt) << c.oid;
    EXPECT_STREQ(r->index_kinds, c.kinds) << c.oid;
    EXPECT_EQ(r->value_type, c.type) << c.oid;
    EXPECT_EQ(r->value_size, c.size) << c.oid;
  }
  // Objects that only one of the tables has.
  for (const char* get_only : {"3.5.1.3", "4.1.0", "5.1.0", "5.2.1.3", "4.13.1.9"})
    EXPECT_EQ(find(snd_setsw, get_only), nullptr) << get_only;
  for (const char* set_only : {"4.9.1.5", "4.10.1.5", "4.13.1.6", "4.13.1.7", "5.3.0"})
    EXPECT_EQ(find(snd_getsw, set_only), nullptr) << set_only;
}

// The component readers stop at the component's end and refuse what exceeds its room.
TEST(IndexComponents, ReadersAndRooms) {
  uint32_t v = 99;
  EXPECT_TRUE(snd_comp_number("42.7", &v));
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(snd_comp_number("12345678901 x", &v));  // 11 digits: the room
  EXPECT_EQ(v, 12345678901ul & 0xFFFFFFFFu);
  v = 99;
  EXPECT_FALSE(snd_comp_number("123456789012", &v));
  EXPECT_EQ(v, 99u);
  uint8_t raw[8] = {};
  EXPECT_TRUE(snd_comp_wwn("200000E08B012345.1", raw));
  EXPECT_EQ(raw[0], 0x20);
  EXPECT_EQ(raw[7], 0x45);
  EXPECT_FALSE(snd_comp_wwn(std::string(24, '1').c_str(), raw));
  char name[8];
  EXPECT_TRUE(snd_comp_name("ifc@1,0.2", name, sizeof name));
  EXPECT_STREQ(name, "ifc@1,0");
  EXPECT_FALSE(snd_comp_name("ifc@10,0", name, sizeof name));  // 8 characters, room of 8
  char big[80];
  EXPECT_TRUE(snd_comp_name(std::string(63, 'a').c_str(), big, sizeof big));
  EXPECT_FALSE(snd_comp_name(std::string(64, 'a').c_str(), big, sizeof big));
}

template <size_t N>
snd_sw_entry row(const char (&kinds)[N]) {
  return {"x", nullptr, 0, kinds, FCT_INT, 1};
}

TEST(ExtractIndexes, ByKind) {
  zul_msg m{};
  snd_sw_entry nri = row("NRI ");
  ASSERT_EQ(extract_indexes("100000e08b012345.200000203711A001.17 5", &m, &nri), 0);
  const uint8_t node[8] = {0x10, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  const uint8_t remote[8] = {0x20, 0, 0, 0x20, 0x37, 0x11, 0xA0, 0x01};
  EXPECT_EQ(memcmp(m.node_wwn, node, 8), 0);
  EXPECT_EQ(memcmp(m.remote_node_wwn, remote, 8), 0);
  EXPECT_EQ(m.index, 17u);
  zul_msg a{};
  snd_sw_entry ap = row("AP ");
  ASSERT_EQ(extract_indexes("ifc@1,0.200000E08B012345", &a, &ap), 0);
  EXPECT_STREQ(a.adapter_name, "ifc@1,0");
  EXPECT_EQ(a.port_wwn[0], 0x20);
  EXPECT_EQ(a.port_wwn[7], 0x45);
  // Unknown kinds, missing components and components beyond their room.
  zul_msg z{};
  snd_sw_entry os = row("OS ");
  EXPECT_EQ(extract_indexes("1.2", &z, &os), -1);
  EXPECT_EQ(extract_indexes("100000E08B012345.1", &z, &nri), -1);
  snd_sw_entry n = row("N ");
  EXPECT_EQ(extract_indexes(std::string(24, '1').c_str(), &z, &n), -1);
  EXPECT_EQ(extract_indexes(std::string(23, '1').c_str(), &z, &n), 0);
  snd_sw_entry i = row("I ");
  EXPECT_EQ(extract_indexes("123456789012", &z, &i), -1);
  snd_sw_entry adapter = row("A ");
  EXPECT_EQ(extract_indexes(std::string(64, 'a').c_str(), &z, &adapter), -1);
  EXPECT_EQ(extract_indexes(std::string(63, 'a').c_str(), &z, &adapter), 0);
  EXPECT_EQ(strlen(z.adapter_name), 63u);
}

}  // namespace
