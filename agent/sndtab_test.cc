// The object tables' shape and the index extraction into an FCP object request.
#include "agent/sndtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/fcoid.h"
#include "agent/sndflow.h"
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
      EXPECT_LE(r.value_type, FCT_HEX24);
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

snd_sw_entry row(int cnt, const char* kinds) {
  snd_sw_entry e{"x", nullptr, 1, 0, cnt, "", FCT_INT, 1};
  snprintf(e.index_kinds, sizeof e.index_kinds, "%s", kinds);
  return e;
}

TEST(ExtractIndexes, ByKind) {
  zul_msg m{};
  snd_sw_entry nri = row(3, "NRI ");
  ASSERT_EQ(extract_indexes("100000e08b012345.200000203711A001.17 5", &m, &nri), 0);
  const uint8_t node[8] = {0x10, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  const uint8_t remote[8] = {0x20, 0, 0, 0x20, 0x37, 0x11, 0xA0, 0x01};
  EXPECT_EQ(memcmp(m.node_wwn, node, 8), 0);
  EXPECT_EQ(memcmp(m.remote_node_wwn, remote, 8), 0);
  EXPECT_EQ(m.index, 17u);
  zul_msg a{};
  snd_sw_entry ap = row(2, "AP ");
  ASSERT_EQ(extract_indexes("ifc@1,0.200000E08B012345", &a, &ap), 0);
  EXPECT_STREQ(a.adapter_name, "ifc@1,0");
  EXPECT_EQ(a.port_wwn[0], 0x20);
  EXPECT_EQ(a.port_wwn[7], 0x45);
  // Unknown kinds, missing components and components beyond their room.
  zul_msg z{};
  snd_sw_entry os = row(2, "OS ");
  EXPECT_EQ(extract_indexes("1.2", &z, &os), -1);
  EXPECT_EQ(extract_indexes("100000E08B012345.1", &z, &nri), -1);
  snd_sw_entry n = row(1, "N ");
  EXPECT_EQ(extract_indexes(std::string(24, '1').c_str(), &z, &n), -1);
  EXPECT_EQ(extract_indexes(std::string(23, '1').c_str(), &z, &n), 0);
  snd_sw_entry i = row(1, "I ");
  EXPECT_EQ(extract_indexes("123456789012", &z, &i), -1);
  snd_sw_entry adapter = row(1, "A ");
  EXPECT_EQ(extract_indexes(std::string(64, 'a').c_str(), &z, &adapter), -1);
  EXPECT_EQ(extract_indexes(std::string(63, 'a').c_str(), &z, &adapter), 0);
  EXPECT_EQ(strlen(z.adapter_name), 63u);
}

}  // namespace
