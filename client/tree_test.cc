// Replies read into values (every status, every type) and their JSON form; the field
// tables' keys and suffixes.
#include "client/tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/tree_json.h"

namespace kavclient {
namespace {

struct ReplyCase {
  ValueType type;
  std::string reply;
  ValueStatus status;
  std::string text_or_error;  // ok: the text; otherwise the error
  int64_t number;
};

TEST(Value, RepliesByType) {
  using VT = ValueType;
  using VS = ValueStatus;
  const ReplyCase cases[] = {
      {VT::number, "2", VS::ok, "2", 2},
      {VT::number, "-1", VS::ok, "-1", -1},
      {VT::number, "4294967295", VS::ok, "4294967295", 4294967295},
      {VT::number, "12x", VS::invalid, "not a decimal number", 0},
      {VT::number, "+3", VS::invalid, "not a decimal number", 0},
      {VT::number, "", VS::invalid, "not a decimal number", 0},
      {VT::number, std::string(1, '\0'), VS::invalid, "not a decimal number", 0},
      {VT::number, "99999999999999999999", VS::invalid, "not a decimal number", 0},
      {VT::text, "Corvex Corporation", VS::ok, "Corvex Corporation", 0},
      {VT::text, std::string(1, '\0'), VS::ok, "", 0},
      {VT::hex, "010101", VS::ok, "010101", 0},
      {VT::hex, "0x10", VS::invalid, "not hex digits", 0},
      {VT::wwn, "200000e08b012345", VS::ok, "200000e08b012345", 0},
      {VT::wwn, "200000E08B01234", VS::invalid, "not a WWN of 16 hex digits", 0},
      {VT::wwn, "200000E08B01234G", VS::invalid, "not a WWN of 16 hex digits", 0},
      {VT::number, "Error: driver timeout", VS::error, "driver timeout", 0},
      {VT::wwn, "Error: Driver not opened", VS::error, "Driver not opened", 0},
      {VT::text, "Error: Not supported yet(.200000E08B012345)", VS::unsupported,
       "Not supported yet(.200000E08B012345)", 0},
      {VT::text, "Error:no blank", VS::ok, "Error:no blank", 0},
  };
  for (const ReplyCase& c : cases) {
    Value v;
    v.type = c.type;
    set_reply(v, c.reply);
    EXPECT_EQ(v.status, c.status) << c.reply;
    EXPECT_TRUE(v.has_raw);
    if (c.status == ValueStatus::ok) {
      EXPECT_EQ(v.text, c.text_or_error) << c.reply;
      EXPECT_EQ(v.number, c.number) << c.reply;
      EXPECT_TRUE(v.error.empty());
    } else {
      EXPECT_EQ(v.error, c.text_or_error) << c.reply;
      EXPECT_TRUE(v.text.empty()) << "an error is never a value: " << c.reply;
    }
    // The raw reply is kept, the empty value's zero byte read as nothing.
    EXPECT_EQ(v.raw, c.reply == std::string(1, '\0') ? "" : c.reply);
  }
}

TEST(Value, JsonFormByStatus) {
  Value ok;
  ok.oid = "3.5.1.3.200000E08B012345";
  ok.type = ValueType::number;
  set_reply(ok, "2");
  EXPECT_EQ(to_json(ok), nlohmann::json::parse(R"({"oid": "3.5.1.3.200000E08B012345",
      "type": "number", "status": "ok", "raw": "2", "value": 2, "text": "25 MB/s"})"));

  // A code carries its word where the object's code table has one; other numbers do not.
  struct CodeCase {
    const char* oid;
    const char* reply;
    const char* text;  // null: no "text" key
  } codes[] = {
      {"3.5.1.5.200000E08B012345", "1", "Active"},
      {"3.5.1.5.200000E08B012345", "9", nullptr},
      {"4.9.1.3.100000E08B012345.200000203711A001", "2", "no"},
      {"3.6.1.3.200000E08B012345.0", "1", "Up"},
      {"3.5.1.50.200000E08B012345", "1", nullptr},  // another object that begins alike
      {"3.7.1.15.200000E08B012345", "1", nullptr},
  };
  for (const CodeCase& c : codes) {
    Value v;
    v.oid = c.oid;
    v.type = ValueType::number;
    set_reply(v, c.reply);
    nlohmann::json j = to_json(v);
    EXPECT_EQ(j["value"], std::stoll(c.reply)) << c.oid;
    if (c.text != nullptr)
      EXPECT_EQ(j["text"], c.text) << c.oid;
    else
      EXPECT_FALSE(j.contains("text")) << c.oid;
  }

  Value err;
  err.oid = "3.1.0";
  err.type = ValueType::number;
  set_reply(err, "Error: driver timeout");
  EXPECT_EQ(to_json(err), nlohmann::json::parse(R"({"oid": "3.1.0", "type": "number",
      "status": "error", "raw": "Error: driver timeout", "error": "driver timeout"})"));

  Value skipped;
  skipped.oid = "3.5.1.7.200000E08B012345";
  set_skipped(skipped, "driver down");
  EXPECT_EQ(to_json(skipped), nlohmann::json::parse(R"({"oid": "3.5.1.7.200000E08B012345",
      "type": "text", "status": "skipped", "error": "driver down"})"));

  Value cut;
  cut.oid = "4.3.1.3.100000E08B012345";
  cut.type = ValueType::number;
  set_reply(cut, "2000000000");
  cut.truncated = true;
  cut.cap = kMaxRemoteNodes;
  nlohmann::json j = to_json(cut);
  EXPECT_EQ(j["value"], 2000000000) << "the count as reported";
  EXPECT_EQ(j["truncated"], true);
  EXPECT_EQ(j["cap"], 4096);

  Value rev;  // REV has no object identifier
  set_reply(rev, "3.3 Build 40");
  EXPECT_FALSE(to_json(rev).contains("oid"));

  Value bad;  // bytes that are not UTF-8 still give valid JSON text
  set_reply(bad, "caf\xe9");
  EXPECT_NE(dump_json(to_json(bad)).find("caf\xef\xbf\xbd"), std::string::npos);
}

template <class Group>
void collect(std::span<const Field<Group>> fields, std::set<std::string>& keys) {
  for (const Field<Group>& f : fields) {
    EXPECT_TRUE(keys.insert(f.key).second) << "key twice in one group: " << f.key;
  }
}

TEST(Fields, KeysUniquePerGroupAndSuffixesOnce) {
  std::set<std::string> k;
  collect(host_fields(), k);
  k.clear();
  collect(adapter_fields(), k);
  k.clear();
  collect(port_fields(), k);
  k.clear();
  collect(node_fields(), k);
  k.clear();
  collect(remote_fields(), k);
  std::set<std::string> suffixes;
  for (const TreePath& p : tree_paths()) {
    EXPECT_TRUE(suffixes.insert(p.suffix).second) << "asked twice: " << p.suffix;
    EXPECT_FALSE(p.path.empty());
  }
}

}  // namespace
}  // namespace kavclient
