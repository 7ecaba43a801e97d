// The FCGETM request text and the reading of its reply: every framing that adds up, and
// every one that does not, refused rather than misread.
#include "client/many.h"

#include <gtest/gtest.h>

namespace kavclient {
namespace {

using namespace std::string_literals;

TEST(Many, RequestTextAndWhatFits) {
  std::vector<std::string_view> oids = {"3.1.0", "3.2.1.2.0"};
  EXPECT_EQ(many_text(oids), "FCGETM 3.1.0 3.2.1.2.0");
  EXPECT_EQ(many_fit(oids), 2u);

  std::string id(100, '1');
  std::vector<std::string_view> many(100, id);
  size_t n = many_fit(many);
  EXPECT_LE(many_text(std::span(many).first(n)).size(), kAgentRequestMax);
  EXPECT_GT(many_text(std::span(many).first(n + 1)).size(), kAgentRequestMax);

  std::string huge(5000, '2');
  std::vector<std::string_view> alone = {huge, "3.1.0"};
  EXPECT_EQ(many_fit(alone), 1u) << "a long id still goes, alone";
  EXPECT_EQ(many_fit(std::span<const std::string_view>()), 0u);
}

TEST(Many, RepliesThatFrame) {
  struct {
    std::string data;
    size_t asked;
    std::vector<std::string> replies;
  } cases[] = {
      {"FCGETM 0 0\n", 0, {}},
      {"FCGETM 2 2\n1\n2\n7\nifc@1,0\n", 2, {"2", "ifc@1,0"}},
      // Values that a line-based reply could not carry: line ends, zero bytes, nothing.
      {"FCGETM 3 3\n1\n\0\n4\na\nb\n\n0\n\n"s, 3, {"\0"s, "a\nb\n", ""}},
      {"FCGETM 1 4\n1\n2\n", 4, {"2"}},  // cut short by the agent
  };
  for (const auto& c : cases) {
    std::string why;
    auto r = parse_many(c.data, &why);
    ASSERT_TRUE(r) << why << " in " << c.data;
    EXPECT_EQ(r->asked, c.asked);
    EXPECT_EQ(r->replies, c.replies);
    // The same read without copies: views into the data.
    auto v = view_many(c.data, &why);
    ASSERT_TRUE(v) << why << " in " << c.data;
    EXPECT_EQ(v->asked, c.asked);
    EXPECT_EQ(std::vector<std::string>(v->replies.begin(), v->replies.end()), c.replies);
    for (std::string_view reply : v->replies) {
      EXPECT_GE(reply.data(), c.data.data());
      EXPECT_LE(reply.data() + reply.size(), c.data.data() + c.data.size());
    }
  }
}

TEST(Many, RepliesThatDoNotFrameAreRefused) {
  const std::string cases[] = {
      "",                                   // an agent without FCGETM
      "Error: FCGETM  disabled",            // refused
      "FCGETM 1\n",                         // no asked count
      "FCGETM 2 1\n1\na\n1\nb\n",           // more answered than asked
      "FCGETM 1 1\n5\nab\n",                // shorter than its length
      "FCGETM 1 1\n2\nabc\n",               // longer than its length
      "FCGETM 1 1\n1\na",                   // no closing line end
      "FCGETM 1 1\n1\na\nextra",            // bytes after the records
      "FCGETM 1 1\n-1\na\n",                // not a count
      "FCGETM 01 1\n1\na\n",                // leading zero
      "FCGETM 1 1\n99999999999999999999\n", // past any count
      "FCGETM 2 2\n1\na\n",                 // a record missing
  };
  for (const std::string& data : cases) {
    std::string why;
    EXPECT_FALSE(parse_many(data, &why)) << data;
    EXPECT_FALSE(why.empty()) << data;
    why.clear();
    EXPECT_FALSE(view_many(data, &why)) << data;
    EXPECT_FALSE(why.empty()) << data;
  }
}

}  // namespace
}  // namespace kavclient
