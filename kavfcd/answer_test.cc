// The mapping table answers for the whole catalogue: a row for every request and every FCP
// object, so that a message added to the catalogue is not left without one.
#include "kavfcd/answer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"

namespace kavfcd {
namespace {

TEST(Mapping, EveryRequestAndFcpObjectHasARow) {
  std::set<std::string> rows;
  for (const kfc_source& r : mapping_rows()) {
    ASSERT_NE(r.what, nullptr);
    EXPECT_TRUE(rows.insert(r.what).second) << "two rows for " << r.what;
    EXPECT_NE(std::string(r.source), "") << r.what;
  }
  for (const fm_msg_def& m : fm_catalogue)
    if (m.request != 0 && m.family != FM_FCP) {  // ZUL_FCP: one row per object
      EXPECT_TRUE(rows.count(m.req_name)) << m.req_name;
    }
  for (const fm_fcp_object& o : fm_fcp_objects) EXPECT_TRUE(rows.count(o.name)) << o.name;
}

// With no host at all, every keyed request is not supported and nothing is made up.
TEST(Mapping, NothingIsAnsweredForAnAbsentPort) {
  kfc_tree tree;
  attr_log log([](const std::string&) {});
  kfc_context k{tree, log, false};
  uint8_t data[256] = {};
  kfc_reply r;
  EXPECT_EQ(answer_request(k, {"fcph", FCPH_GET_PORT_SPEED_REQ, data, sizeof data}, &r),
            kfc_outcome::answered);
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(fm_get_u32(r.data.data(), FM_FCPH_STATUS), uint32_t(iFail));
  EXPECT_EQ(fm_get_u32(r.data.data(), FM_FCPH_CODE), FCPH_GET_PORT_SPEED_CNF);
  r = {};
  EXPECT_EQ(answer_request(k, {"nobody", FCPH_GET_PORT_SPEED_REQ, data, sizeof data}, &r),
            kfc_outcome::no_component);
  r = {};
  EXPECT_EQ(answer_request(k, {"ifc@1,0", HPD_HMK_ADAPTER_PORTWWN, data, sizeof data}, &r),
            kfc_outcome::no_component);
  r = {};
  EXPECT_EQ(answer_request(k, {"/pvd/fcp0.sif", ZUL_SET_FCP_MANUAL_ID, data, sizeof data}, &r),
            kfc_outcome::set_refused);
  EXPECT_EQ(r.why, "no kernel counterpart");
  r = {};
  EXPECT_EQ(answer_request(k, {"fcph", FCPH_SET_PORT_STATE_REQ, data, sizeof data}, &r),
            kfc_outcome::set_refused);
  EXPECT_EQ(r.why, "sets are off (--allow-sets)");
  EXPECT_EQ(fm_get_u32(r.data.data(), FM_FCPH_STATUS), uint32_t(iFail));
}

}  // namespace
}  // namespace kavfcd
