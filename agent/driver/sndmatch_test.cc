// What identifies a request in its answer, row by row of the catalogue, and the
// comparison of a request's identity with an answer.
#include "agent/driver/sndmatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fcmsg/wire.h"

namespace {

std::vector<std::pair<int, int>> spans_of(uint32_t request) {
  const fm_msg_def* def = fm_find(request);
  EXPECT_NE(def, nullptr) << std::hex << request;
  std::vector<std::pair<int, int>> out;
  if (def == nullptr) return out;
  snd_ident_spans s = snd_ident_of(*def);
  for (int i = 0; i < s.n; ++i) out.emplace_back(s.span[i].offset, s.span[i].size);
  return out;
}

using Spans = std::vector<std::pair<int, int>>;

TEST(Ident, RunsOfEachKindOfRow) {
  struct Case {
    uint32_t request;
    Spans spans;
  } cases[] = {
      // The request id, wherever the message carries one.
      {ZUL_GET_ADAPTER_NAME, {{0, 4}}},
      {ZUL_SET_REMNODE_BLOCKED, {{0, 4}}},
      {HPD_HMK_ADAPTER_PORTWWN, {{0, 4}}},
      {ZUL_FCP, {{12, 4}}},
      // No request id: the item, which the answer echoes.
      {HPD_HMK_ADAPTER_INFO, {{0, 4}}},
      // Port layer: the keys, whole where the value sits behind them.
      {FCPH_GET_FC_ADDRESS_REQ, {{80, 8}}},
      // The WWN at 88 overwrites the second half of the node WWN at 84.
      {FCPH_GET_PORTWWN_REQ, {{80, 4}, {84, 4}}},
      {FCPH_SET_FC_PORT_WWN_REQ, {{80, 8}, {88, 8}}},
      {FCPH_SET_NODE_WWN_REQ, {{84, 8}, {92, 8}}},
      // The value at 84 overwrites the second half of the port WWN.
      {FCPH_GET_PORT_SPEED_REQ, {{80, 4}}},
      {FCPH_GET_PORT_VENDOR_REQ, {{80, 4}}},
      // The address at 92 overwrites the second half of the port WWN at 88.
      {FCPH_GET_REMOTE_NODE_FCADDR_REQ, {{80, 8}, {88, 4}}},
      {FCPH_GET_LOCAL_NODES_COUNT_REQ, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans_of(c.request), c.spans) << fm_name(c.request);
}

// The rows whose answers cannot tell every two requests apart, named so that a change
// of the catalogue that adds one shows here (and in README.md's list).
TEST(Ident, RowsThatCarryBackLessThanTheirKeys) {
  std::set<std::string> nothing, part;
  for (const fm_msg_def& m : fm_catalogue) {
    if (m.family == FM_EVENT) continue;
    snd_ident_spans s = snd_ident_of(m);
    size_t kept = 0, keys = 0;
    for (int i = 0; i < s.n; ++i) kept += s.span[i].size;
    for (const fm_field& f : m.req)
      if (f.role != FR_NONE) keys += f.size;
    if (kept == 0) nothing.insert(m.req_name);
    // A request id stands for all of its keys.
    if (kept != 0 && !fm_req_field(m, FR_REQ_ID) && m.family != FM_FCP && kept < keys)
      part.insert(m.req_name);
  }
  EXPECT_EQ(nothing, (std::set<std::string>{"FCPH_GET_LOCAL_NODES_COUNT_REQ"}));
  EXPECT_EQ(part, (std::set<std::string>{
                      "FCPH_GET_PORT_SPEED_REQ",
                      "FCPH_GET_PORT_STATE_REQ",
                      "FCPH_GET_PORT_VENDOR_REQ",
                      "FCPH_GET_PORT_REVISION_REQ",
                      "FCPH_GET_PORT_SERIAL_NUMBER_REQ",
                      "FCPH_GET_PORT_DESCRIPTION_REQ",
                      "FCPH_GET_PORT_VERSION_REQ",
                      "FCPH_GET_PORT_TOPOLOGY_REQ",
                      "FCPH_GET_FACTORY_PORT_WWN_REQ",
                      "FCPH_GET_PORT_USR_TOPOLOGY_REQ",
                      "FCPH_GET_PORTWWN_REQ",
                      "FCPH_GET_REMOTE_NODE_WWN_REQ",
                      "FCPH_GET_REMOTE_NODE_FCADDR_REQ",
                  }));
  // Those, and the adapter information, whose adapter only the destination names, are the
  // messages whose late answers could be taken for another object's.
  std::set<std::string> ambiguous;
  for (const fm_msg_def& m : fm_catalogue)
    if (snd_ident_ambiguous(m)) ambiguous.insert(m.req_name);
  std::set<std::string> want = part;
  want.insert("HPD_HMK_ADAPTER_INFO");
  EXPECT_EQ(ambiguous, want);
}

// A driver that builds its answers afresh echoes nothing: an id or key that comes back zero,
// or that the answer does not reach, is not compared; one that comes back changed is.
TEST(Ident, AnswersThatEchoNothingAreTakenAndOnlyAnotherIdentityIsDropped) {
  const uint8_t wwn0[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  const uint8_t wwn1[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x06, 0x78, 0x9A};
  const uint8_t none[8] = {};
  const uint8_t id41[8] = {41}, id40[8] = {40};
  struct Case {
    const char* what;
    uint32_t request;
    uint16_t at;          // where the echoed id or key sits
    const uint8_t* sent;  // what the request holds there (4 bytes for an id)
    const uint8_t* back;  // what the answer carries there
    size_t length;        // the answer's length
    bool taken;
  } cases[] = {
      {"its own id", ZUL_GET_ADAPTER_NAME, 0, id41, id41, 256, true},
      {"another request's id", ZUL_GET_ADAPTER_NAME, 0, id41, id40, 256, false},
      {"id 0", ZUL_GET_ADAPTER_NAME, 0, id41, none, 256, true},
      {"shorter than the id", ZUL_GET_ADAPTER_NAME, 0, id41, id40, 3, true},
      {"no data", ZUL_GET_ADAPTER_NAME, 0, id41, id40, 0, true},
      {"FCP: another request's id", ZUL_FCP, 12, id41, id40, 256, false},
      {"FCP: id 0", ZUL_FCP, 12, id41, none, 256, true},
      {"its own port", FCPH_GET_FC_ADDRESS_REQ, 80, wwn1, wwn1, 256, true},
      {"another port", FCPH_GET_FC_ADDRESS_REQ, 80, wwn1, wwn0, 256, false},
      {"port zero", FCPH_GET_FC_ADDRESS_REQ, 80, wwn1, none, 256, true},
      {"ends before the port", FCPH_GET_FC_ADDRESS_REQ, 80, wwn1, wwn0, 84, true},
      // Two keys: the port comes back zero, the remote node changed.
      {"one key zero, the other another", FCPH_GET_REMOTE_NODE_FCADDR_REQ, 80, wwn1, wwn0, 256,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fm_msg_def* def = fm_find(c.request);
    ASSERT_NE(def, nullptr);
    uint8_t request[256] = {}, answer[256] = {};
    size_t size = c.request == ZUL_FCP || c.at == 0 ? 4 : 8;
    memcpy(request + c.at, c.sent, size);
    if (c.request == FCPH_GET_REMOTE_NODE_FCADDR_REQ) memcpy(request + 88, wwn1, 8);
    memcpy(answer + c.at, c.back, size);
    snd_ident id;
    id.take(def, request, sizeof request);
    EXPECT_EQ(id.matches(c.length ? answer : nullptr, c.length), c.taken);
  }
}

TEST(Ident, ObjectOfARequest) {
  const fm_msg_def* speed = fm_find(FCPH_GET_PORT_SPEED_REQ);
  const fm_msg_def* info = fm_find(HPD_HMK_ADAPTER_INFO);
  const fm_msg_def* name = fm_find(ZUL_GET_ADAPTER_NAME);
  const uint8_t wwn0[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  const uint8_t wwn1[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x06, 0x78, 0x9A};
  uint8_t a[512] = {}, again[512] = {}, b[512] = {};
  memcpy(a + 80, wwn0, 8);
  memcpy(again + 80, wwn0, 8);
  wire_put_u32(again + 12, FCPH_GET_PORT_SPEED_REQ);  // the repeated number names nothing
  memcpy(b + 80, wwn1, 8);
  EXPECT_EQ(snd_object_of(*speed, "fcph", a, 256), snd_object_of(*speed, "fcph", again, 256));
  EXPECT_NE(snd_object_of(*speed, "fcph", a, 256), snd_object_of(*speed, "fcph", b, 256));
  // The request id names nothing either; the adapter index does.
  wire_put_u32(a, 7);
  wire_put_u32(again, 8);
  EXPECT_EQ(snd_object_of(*name, "sif0", a, 256), snd_object_of(*name, "sif0", again, 256));
  wire_put_u32(again + 4, 1);
  EXPECT_NE(snd_object_of(*name, "sif0", a, 256), snd_object_of(*name, "sif0", again, 256));
  // The adapter information names its adapter by the destination only.
  wire_put_u32(a, 3);
  EXPECT_EQ(snd_object_of(*info, "ifc@1,0", a, 512), snd_object_of(*info, "ifc@1,0", a, 512));
  EXPECT_NE(snd_object_of(*info, "ifc@1,0", a, 512), snd_object_of(*info, "ifc@2,1", a, 512));
}

TEST(Ident, AnAnswerMatchesOnlyItsOwnRequest) {
  const fm_msg_def* name = fm_find(ZUL_GET_ADAPTER_NAME);
  uint8_t request[1024] = {};
  wire_put_u32(request, 41);     // request id
  wire_put_u32(request + 4, 1);  // adapter index
  snd_ident id;
  id.take(name, request, sizeof request);

  uint8_t answer[1024];
  memcpy(answer, request, sizeof answer);
  memcpy(answer + 8, "ifc@2,1", 8);  // the value leaves the request id alone
  EXPECT_TRUE(id.matches(answer, sizeof answer));
  wire_put_u32(answer, 40);  // an earlier request's answer
  EXPECT_FALSE(id.matches(answer, sizeof answer));
  wire_put_u32(answer, 41);

  // Keys: a different port's answer, and the same port's.
  const fm_msg_def* addr = fm_find(FCPH_GET_FC_ADDRESS_REQ);
  uint8_t port0[256] = {}, port1[256] = {};
  const uint8_t wwn0[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  const uint8_t wwn1[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x06, 0x78, 0x9A};
  memcpy(port0 + 80, wwn0, 8);
  memcpy(port1 + 80, wwn1, 8);
  id.take(addr, port1, sizeof port1);
  wire_put_u32(port0 + 92, 0x010100);
  EXPECT_FALSE(id.matches(port0, sizeof port0));
  wire_put_u32(port1 + 92, 0x020100);
  EXPECT_TRUE(id.matches(port1, sizeof port1));

  // Nothing to compare: any answer of the number is taken.
  id.take(nullptr, request, sizeof request);
  EXPECT_TRUE(id.matches(nullptr, 0));
  id.take(name, request, 2);  // a request too short for its id
  EXPECT_TRUE(id.matches(answer, 1));
  id.take(name, request, sizeof request);
  id.clear();
  EXPECT_TRUE(id.matches(nullptr, 0));
}

}  // namespace
