// FCGETM through real kavond and ifcsim: for a table of id lists, the reply read record by
// record equals the FCGET replies of the same objects, one by one; the reply framing holds
// values with line ends, zero bytes and empty replies; the request size limit; the reply
// size limit marked as a truncation; the counts; FCGET disabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/many.h"
#include "tests/fc_support.h"

namespace {

const std::string kTreeOid = ".1.3.6.1.4.1.32473.3.";

// The reply split into its records (the client library's own reading), or a failure.
kavclient::ManyReply records(const std::string& reply) {
  std::string why;
  std::optional<kavclient::ManyReply> r = kavclient::parse_many(reply, &why);
  EXPECT_TRUE(r) << why << ": " << reply.substr(0, 200);
  return r.value_or(kavclient::ManyReply{});
}

std::string many(const std::vector<std::string>& ids) {
  std::string text = "FCGETM";
  for (const std::string& id : ids) text += " " + id;
  return text;
}

class Many : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sys_ = new fc::System();
    // An event log longer than one read, its lines holding line ends for the framing.
    for (int i = 0; i < 60; ++i)
      sys_->set("5.3.0 3 16 entry+" + std::to_string(i) + "+" + std::string(80, 'z') + " -1");
  }
  static void TearDownTestSuite() {
    delete sys_;
    sys_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(sys_->up()); }
  static inline fc::System* sys_ = nullptr;
};

TEST_F(Many, EachRecordIsTheObjectsOwnFcgetReply) {
  std::string long_id = "3.2.1.2." + std::string(300, '9');
  struct {
    const char* what;
    std::vector<std::string> ids;
  } cases[] = {
      {"one object", {"3.1.0"}},
      {"mixed groups", {"3.1.0", "3.2.1.2.0", "3.2.1.2.1", "2.11.0", "3.3.1.0"}},
      {"errors among values", {"3.1.0", "9.9.9", "3.2.1.2.7", "3.2.1.2.x", "3.1.0"}},
      {"an absolute id beside relative ones", {kTreeOid + "3.1.0", "3.2.1.2.0"}},
      {"an empty reply is one zero byte", {"3.2.1.2.7"}},
      {"values with line ends", {"5.2.1.3.0.300", "5.1.0", "5.2.1.3.0x20.200"}},
      {"an unknown id quoting a long text", {long_id}},
      {"ids outside the tree", {".1.3.6.1.4.1.32473.1.2.0", ".1.3.6.1.4.1.32473.2.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kavclient::ManyReply r = records(sys_->req(many(c.ids)));
    EXPECT_EQ(r.asked, c.ids.size());
    ASSERT_EQ(r.replies.size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      std::string oid = c.ids[i][0] == '.' ? c.ids[i] : kTreeOid + c.ids[i];
      EXPECT_EQ(r.replies[i], sys_->req("FCGET " + oid)) << c.ids[i];
    }
  }
  kavclient::ManyReply lines = records(sys_->req(many({"5.2.1.3.0.300"})));
  ASSERT_EQ(lines.replies.size(), 1u);
  EXPECT_NE(lines.replies[0].find('\n'), std::string::npos) << "the case holds line ends";
  kavclient::ManyReply empty = records(sys_->req(many({"3.2.1.2.7"})));
  EXPECT_EQ(empty.replies, std::vector<std::string>{std::string(1, '\0')});
}

TEST_F(Many, AsManyIdsAsTheRequestHolds) {
  std::vector<std::string> ids;
  while (many(ids).size() + 6 <= kavclient::kAgentRequestMax) ids.push_back("3.1.0");
  kavclient::ManyReply r = records(sys_->req(many(ids)));
  EXPECT_EQ(r.asked, ids.size());
  EXPECT_EQ(r.replies, std::vector<std::string>(ids.size(), sys_->get("3.1.0")));
  EXPECT_GT(ids.size(), 600u);
}

TEST_F(Many, AReplyPastItsLimitIsCutAndSaysSo) {
  // Reads of 4000 bytes each: about 260 of them fill the reply's 1 MiB.
  std::vector<std::string> ids(270, "5.2.1.3.0.4000");
  std::string reply = sys_->req(many(ids));
  kavclient::ManyReply r = records(reply);
  EXPECT_EQ(r.asked, ids.size());
  EXPECT_LT(r.replies.size(), ids.size());
  EXPECT_GT(r.replies.size(), 200u);
  EXPECT_LE(reply.size(), (1u << 20) + 32);
  for (const std::string& one : r.replies) EXPECT_EQ(one, r.replies[0]);
}

TEST_F(Many, CountedOnceAndEveryObjectAsAnFcget) {
  auto count = [](const std::string& stats, const std::string& verb) {
    size_t at = stats.find(verb + ";");
    return at == std::string::npos ? -1 : std::stoi(stats.substr(at + verb.size() + 1));
  };
  std::string before = sys_->req("STATS");
  records(sys_->req(many({"3.1.0", "3.2.1.2.0", "9.9.9"})));
  std::string after = sys_->req("STATS");
  EXPECT_EQ(count(after, "FCGETM "), count(before, "FCGETM ") + 1);
  EXPECT_EQ(count(after, "FCGET "), count(before, "FCGET ") + 3);
  EXPECT_EQ(sys_->req("STATS FCGETM "), "FCGETM ;" + std::to_string(count(after, "FCGETM ")));
}

TEST(ManyDisabled, RefusedExactlyWhenFcgetIs) {
  fc::Options o;
  o.agent = {"-fcget", "no"};
  fc::System sys(o);
  ASSERT_TRUE(sys.up());
  EXPECT_EQ(sys.req("FCGETM 3.1.0"), "Error: FCGETM  disabled");
  EXPECT_EQ(sys.get("3.1.0"), "Error: FCGET  disabled");
}

}  // namespace
