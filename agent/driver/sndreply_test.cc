// The reply handler against the rendezvous: every confirmation family decoded by its
// row, the expected-confirmation check, and messages that deliver nothing.
#include "agent/driver/sndreply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/driver/fcvalue.h"
#include "agent/driver/sndwait.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/fclog_testlog.h"
#include "agent/server/ffile.h"
#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"

namespace {

struct Put {
  uint16_t offset;
  std::vector<uint8_t> bytes;
};

Put u32(uint16_t off, uint32_t v) {
  std::vector<uint8_t> b(4);
  wire_put_u32(b.data(), v);
  return {off, b};
}
Put text(uint16_t off, const std::string& t) {
  std::vector<uint8_t> b(t.begin(), t.end());
  b.push_back(0);
  return {off, b};
}
Put bytes(uint16_t off, std::vector<uint8_t> b) {
  return {off, b};
}
const std::vector<uint8_t> kWwn = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
const std::string kWwnText = "200000E08B012345";

struct Result {
  std::string reply;
  bool delivered;
};

// One transaction: armed for expect, prepared with preset as the reply text, then the
// handler is given a message number num with the puts in a data area of size bytes.
Result exchange(uint32_t expect, uint32_t num, const std::vector<Put>& puts, uint32_t size = 256,
                const char* preset = "before", const void* expect_data = nullptr,
                size_t expect_size = 0) {
  static char reply[256];
  set_expected_resp(expect, expect_data, expect_size);
  prepare_for_wait(reply, sizeof reply, preset);
  uint8_t* data = static_cast<uint8_t*>(i_msg_alloc(size, size, 0));
  for (const Put& p : puts) memcpy(data + p.offset, p.bytes.data(), p.bytes.size());
  user_msg_t* msg = i_msg_header(data);
  msg->msg_num = num;
  kavond_msg_handler(0x4B560001, msg);
  bool delivered = BUF_IN_USE.load() == 0;
  if (!delivered) {  // end the wait without a value
    cmp_with_expected_resp(expect, expect_data, expect_size);
    recv_drv_msg(nullptr, 0, 0, 0, 1);
  }
  wait_on_send(reply);
  return {reply, delivered};
}

struct Case {
  const char* what;
  uint32_t num;
  std::vector<Put> puts;
  std::string reply;
};

TEST(ReplyHandler, FcphConfirmations) {
  // clang-format off
  const Case cases[] = {
    {"speed", FCPH_GET_PORT_SPEED_CNF, {u32(84, 4)}, "4"},
    {"state 0", FCPH_GET_PORT_STATE_CNF, {u32(84, 0)}, "3"},
    {"state 5", FCPH_GET_PORT_STATE_CNF, {u32(84, 5)}, "1"},
    {"set state", FCPH_SET_PORT_STATE_CNF, {u32(84, 9)}, "before"},
    {"vendor", FCPH_GET_PORT_VENDOR_CNF, {text(84, "Corvex Corporation")}, "Corvex Corporation"},
    {"version", FCPH_GET_PORT_VERSION_CNF, {text(84, "ifc 3.3")}, "ifc 3.3"},
    {"topology 0", FCPH_GET_PORT_TOPOLOGY_CNF, {u32(84, 0)}, "2"},
    {"topology 1", FCPH_GET_PORT_TOPOLOGY_CNF, {u32(84, 1)}, "4"},
    {"topology 2", FCPH_GET_PORT_TOPOLOGY_CNF, {u32(84, 2)}, "1"},
    {"topology 7", FCPH_GET_PORT_TOPOLOGY_CNF, {u32(84, 7)}, "7"},
    {"factory wwn", FCPH_GET_FACTORY_PORT_WWN_CNF, {bytes(84, kWwn)}, kWwnText},
    {"classes 3", FCPH_GET_SUPPORTED_CLASSES_CNF, {u32(96, 3)}, "08"},
    {"classes 9", FCPH_GET_SUPPORTED_CLASSES_CNF, {u32(96, 9)}, "00"},
    {"classes 33", FCPH_GET_SUPPORTED_CLASSES_CNF, {u32(96, 33)}, "02"},
    {"tx seqs", FCPH_GET_TX_SEQS_CNF, {u32(92, 4294967295u)}, "4294967295"},
    {"rx errors", FCPH_GET_RX_ERRORS_CNF, {u32(92, 12)}, "12"},
    {"phys type", FCPH_GET_PHYS_TYPE_CNF, {u32(92, 0xFFFFFFFF)}, "-1"},
    {"connector", FCPH_GET_CONNECTOR_TYPE_CNF, {u32(92, 2)}, "2"},
    {"link up", FCPH_GET_LINK_STATE_CNF, {u32(92, 7)}, "1"},
    {"link down", FCPH_GET_LINK_STATE_CNF, {u32(92, 0)}, "2"},
    {"transitions", FCPH_GET_LINK_TRANSITIONS_CNF, {u32(92, 3)}, "3"},
    {"nodes", FCPH_GET_LOCAL_NODES_COUNT_CNF, {u32(84, 2)}, "2"},
    {"node wwn", FCPH_GET_NODE_WWN_CNF, {bytes(88, kWwn)}, kWwnText},
    {"set node wwn", FCPH_SET_NODE_WWN_CNF, {}, "before"},
    {"node ports", FCPH_GET_NODE_PORT_CT_CNF, {u32(92, 1)}, "1"},
    {"remote nodes", FCPH_GET_REMOTE_NODE_CT_CNF, {u32(92, 2)}, "2"},
    {"send ops", FCPH_GET_SEND_OPS_CNF, {u32(92, 5000)}, "5000"},
    {"rcv discard", FCPH_GET_RCV_DISCARD_CNF, {u32(92, 6)}, "6"},
    {"port wwn", FCPH_GET_PORTWWN_CNF, {bytes(88, kWwn)}, kWwnText},
    {"remote wwn", FCPH_GET_REMOTE_NODE_WWN_CNF, {bytes(88, kWwn)}, kWwnText},
    {"remote ports", FCPH_GET_REMOTE_NODE_PC_CNF, {u32(92, 2)}, "2"},
    {"remote type", FCPH_GET_REMOTE_NODE_TYPE_CNF, {u32(92, 10)}, "0000000A"},
    {"remote class", FCPH_GET_REMOTE_NODE_CLASS_CNF, {u32(92, 1)}, "02"},
    {"set port wwn", FCPH_SET_FC_PORT_WWN_CNF, {}, "before"},
    {"usr topology 0", FCPH_GET_PORT_USR_TOPOLOGY_CNF, {u32(84, 0)}, "2"},
    {"usr topology 1", FCPH_GET_PORT_USR_TOPOLOGY_CNF, {u32(84, 1)}, "2"},
    {"usr topology 2", FCPH_GET_PORT_USR_TOPOLOGY_CNF, {u32(84, 2)}, "4"},
    {"usr topology 3", FCPH_GET_PORT_USR_TOPOLOGY_CNF, {u32(84, 3)}, "3"},
    {"usr topology 9", FCPH_GET_PORT_USR_TOPOLOGY_CNF, {u32(84, 9)}, "1"},
    {"set usr topology", FCPH_SET_PORT_USR_TOPOLOGY_CNF, {}, "before"},
    {"remote port wwn", FCPH_GET_REMOTE_NODE_PORTWWN_CNF, {bytes(92, kWwn)}, kWwnText},
    {"remote fcaddr", FCPH_GET_REMOTE_NODE_FCADDR_CNF, {u32(92, 0x010203)}, "010203"},
    {"fc address", FCPH_GET_FC_ADDRESS_CNF, {u32(92, 0x010203)}, "010203"},
    {"fc address out of range", FCPH_GET_FC_ADDRESS_CNF, {u32(92, 0x1010203)}, "1010203"},
    // The extension: the count at 96; a counter the driver does not keep says so in the
    // family's status word at 16.
    {"crc", FCPH_GET_INVALID_CRC_CNF, {u32(96, 33)}, "33"},
    {"crc status 1", FCPH_GET_INVALID_CRC_CNF, {u32(16, 1), u32(96, 7)}, "7"},
    {"crc not kept", FCPH_GET_INVALID_CRC_CNF, {u32(16, 2), u32(96, 33)}, "Error: Not supported by the driver"},
    {"tx bytes 64", FCPH_GET_TX_BYTES64_CNF, {u32(96, 0x2A05F200), u32(100, 1)}, "5000000000"},
    {"frames 64 max", FCPH_GET_TX_FRAMES64_CNF, {u32(96, 0xFFFFFFFF), u32(100, 0xFFFFFFFF)}, "18446744073709551615"},
    {"words 64 not kept", FCPH_GET_RX_WORDS64_CNF, {u32(16, 5), u32(96, 1)}, "Error: Not supported by the driver"},
    // The status word at 16: a driver without the value says so, whatever stands at the value.
    {"status success", FCPH_GET_TX_SEQS_CNF, {u32(16, 1), u32(92, 7)}, "7"},
    {"not supported", FCPH_GET_TX_SEQS_CNF, {u32(16, 2), u32(92, 0)}, "Error: Not supported by the driver"},
    {"not supported text", FCPH_GET_PORT_VENDOR_CNF, {u32(16, 2)}, "Error: Not supported by the driver"},
    {"set not carried out", FCPH_SET_PORT_STATE_CNF, {u32(16, 2)}, "Error: Not supported by the driver"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Result r = exchange(c.num, c.num, c.puts);
    EXPECT_TRUE(r.delivered) << c.what;
    EXPECT_EQ(r.reply, c.reply) << c.what;
    EXPECT_EQ(RECV_STATE.load(), 5) << c.what;
    EXPECT_EQ(SEND_STATE.load(), 11) << c.what;
  }
}

TEST(ReplyHandler, AgentAndAdapterAnswers) {
  // clang-format off
  const Case cases[] = {
    {"adapter count", ZUL_GET_ADAPTER_COUNT_RESP, {u32(4, 2), u32(8, 1)}, "2"},
    {"adapter name", ZUL_GET_ADAPTER_NAME_RESP, {text(8, "ifc@1,0"), u32(72, 1)}, "ifc@1,0"},
    {"manual id", ZUL_GET_FCP_MANUAL_ID_RESP, {u32(4, 1)}, "1"},
    {"set manual id", ZUL_SET_FCP_MANUAL_ID_RESP, {u32(4, 1)}, "before"},
    {"target id", ZUL_GET_REMNODE_TGT_ID_RESP, {u32(20, 0xFFFFFFFF)}, "-1"},
    {"set target id", ZUL_SET_REMNODE_TGT_ID_RESP, {}, "before"},
    {"not blocked", ZUL_GET_REMNODE_BLOCKED_RESP, {u32(20, 0)}, "2"},
    {"blocked", ZUL_GET_REMNODE_BLOCKED_RESP, {u32(20, 1)}, "1"},
    {"set blocked", ZUL_SET_REMNODE_BLOCKED_RESP, {}, "before"},
    {"port count", HPD_HMK_ADAPTER_INFO_CONF, {u32(0, 1), u32(4, 4), text(8, "PCI"), text(72, "M")}, "4"},
    {"bus name", HPD_HMK_ADAPTER_INFO_CONF, {u32(0, 2), u32(4, 4), text(8, "PCI"), text(72, "M")}, "PCI"},
    {"model", HPD_HMK_ADAPTER_INFO_CONF, {u32(0, 3), u32(4, 4), text(8, "PCI"), text(72, "FC-2200")}, "FC-2200"},
    {"duplex", HPD_HMK_DUPLEX_STATUS_CONF, {bytes(4, {2, 9, 9, 9})}, "2"},
    {"adapter port wwn", HPD_HMK_ADAPTER_PORTWWN_CONF, {bytes(4, kWwn)}, kWwnText},
  };
  // clang-format on
  for (const Case& c : cases) {
    uint32_t size = c.num == HPD_HMK_ADAPTER_INFO_CONF ? 512 : 256;
    Result r = exchange(c.num, c.num, c.puts, size);
    EXPECT_TRUE(r.delivered) << c.what;
    EXPECT_EQ(r.reply, c.reply) << c.what;
  }
}

TEST(ReplyHandler, FcpObjectAnswers) {
  std::vector<uint8_t> desc(16, 0);
  memcpy(desc.data(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  memcpy(desc.data() + 8, "LUNTEXT", 7);
  struct FcpCase {
    const char* what;
    uint32_t obj, status, type, count;
    std::vector<Put> value;
    const char* preset;
    std::string reply;
  } cases[] = {
      {"counter", 5, 1, FCT_UINT, 1, {u32(112, 77)}, "4.4.1.6", "77"},
      {"status 0", 5, 0, FCT_UINT, 1, {u32(112, 78)}, "4.4.1.6", "78"},
      {"two elements", 5, 1, FCT_UINT, 2, {u32(112, 1), u32(116, 2)}, "x", "1:2"},
      {"text", 2, 1, FCT_STRING, 3, {text(112, "abcdef")}, "4.4.1.1", "abcdef"},
      {"description text", 16, 1, FCT_OCTETS, 8, {bytes(112, desc)}, "4.13.1.5", "LUNTEXT"},
      {"description octets",
       16,
       1,
       FCT_STRING,
       32,
       {bytes(112, desc)},
       "4.13.1.10",
       "0102030405060708"},
      {"busy", 5, 3, FCT_UINT, 1, {}, "4.4.1.6", "Error:  Send Operations: Driver busy"},
      {"unknown object", 40, 9, FCT_UINT, 1, {}, "x", "Error:  Unknown object: Unknown status"},
      {"set", 0x80000004, 1, 0, 0, {}, "kept", "kept"},
      {"failed set", 0x80000004, 2, 0, 0, {}, "kept", "Error:  Unknown object: Operation failed"},
      {"bad type", 5, 1, 10, 1, {u32(112, 1)}, "x", "Error: Unknown oid->type 10"},
  };
  for (const auto& c : cases) {
    std::vector<Put> puts = {u32(0, c.obj), u32(4, c.type), u32(8, c.count), u32(16, c.status)};
    puts.insert(puts.end(), c.value.begin(), c.value.end());
    uint32_t id = c.obj;
    Result r = exchange(ZUL_FCP_RESP, ZUL_FCP_RESP, puts, 256, c.preset, &id, sizeof id);
    EXPECT_TRUE(r.delivered) << c.what;
    EXPECT_EQ(r.reply, c.reply) << c.what;
  }
}

TEST(ReplyHandler, MessagesThatDeliverNothing) {
  uint32_t five = 5;
  std::vector<Put> fcp = {u32(0, 2), u32(4, FCT_UINT), u32(8, 1), u32(16, 1), u32(112, 9)};
  EXPECT_FALSE(
      exchange(FCPH_GET_PORT_SPEED_CNF, FC_LOG_MSG, {u32(0, 611), text(8, "x")}).delivered);
  EXPECT_FALSE(exchange(FCPH_GET_PORT_SPEED_CNF, 0x12345678, {u32(84, 1)}).delivered);
  // Not the awaited answer: an earlier request's late confirmation.
  EXPECT_FALSE(exchange(FCPH_GET_PORT_SPEED_CNF, FCPH_GET_TX_SEQS_CNF, {u32(92, 1)}).delivered);
  EXPECT_FALSE(exchange(ZUL_FCP_RESP, ZUL_FCP_RESP, fcp, 256, "x", &five, sizeof five).delivered);
  // An adapter answer for an item nobody asks for.
  EXPECT_FALSE(
      exchange(HPD_HMK_ADAPTER_INFO_CONF, HPD_HMK_ADAPTER_INFO_CONF, {u32(0, 7)}, 512).delivered);
  // A message too short for its value.
  EXPECT_FALSE(exchange(FCPH_GET_TX_SEQS_CNF, FCPH_GET_TX_SEQS_CNF, {}, 64).delivered);
  // A time-out leaves nobody waiting: a confirmation then changes nothing.
  set_expected_resp(FCPH_GET_PORT_SPEED_CNF, nullptr, 0);
  uint8_t* data = static_cast<uint8_t*>(i_msg_alloc(256, 256, 0));
  i_msg_header(data)->msg_num = FCPH_GET_PORT_SPEED_CNF;
  kavond_msg_handler(0x4B560001, i_msg_header(data));
  EXPECT_EQ(RECV_STATE.load(), 3);
  // No message, and a bare header.
  kavond_msg_handler(0x4B560001, nullptr);
  user_msg_t* bare = static_cast<user_msg_t*>(zalloc(sizeof(user_msg_t)));
  bare->signature = IMSG_SIGNATURE;
  kavond_msg_handler(0x4B560001, bare);
}

// A message too short for what its decoder reads is dropped before the check, which stays
// armed: an FCP answer that follows is still refused, and the request's own answer taken.
TEST(ExpectedResponse, TooShortAnswerLeavesTheCheckArmed) {
  auto handle = [](uint32_t num, uint32_t size, const std::vector<Put>& puts) {
    uint8_t* data = static_cast<uint8_t*>(i_msg_alloc(size, size, 0));
    for (const Put& p : puts) memcpy(data + p.offset, p.bytes.data(), p.bytes.size());
    i_msg_header(data)->msg_num = num;
    kavond_msg_handler(0x4B560001, i_msg_header(data));
  };
  char reply[64] = "";
  set_expected_resp(FCPH_GET_TX_SEQS_CNF, nullptr, 0);
  prepare_for_wait(reply, sizeof reply);
  handle(FCPH_GET_TX_SEQS_CNF, 64, {});
  handle(ZUL_FCP_RESP, 4, {u32(0, 2)});
  handle(ZUL_FCP_RESP, 256, {u32(0, 2), u32(4, FCT_UINT), u32(8, 1), u32(16, 1), u32(112, 9)});
  EXPECT_EQ(BUF_IN_USE.load(), 1);
  handle(FCPH_GET_TX_SEQS_CNF, 256, {u32(92, 1234)});
  wait_on_send(reply);
  EXPECT_STREQ(reply, "1234");
}

TEST(ExpectedResponse, ArmedCheck) {
  uint32_t obj = 7;
  set_expected_resp(ZUL_FCP_RESP, &obj, sizeof obj);
  EXPECT_EQ(get_expected_resp(), ZUL_FCP_RESP);
  uint32_t other = 8;
  EXPECT_EQ(cmp_with_expected_resp(ZUL_FCP_RESP, &obj, sizeof obj), 1);
  EXPECT_EQ(cmp_with_expected_resp(ZUL_FCP_RESP, &other, sizeof other), 0);
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_SPEED_CNF, &obj, sizeof obj), 0);
  set_expected_resp(FCPH_GET_PORT_SPEED_CNF, nullptr, 0);
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_SPEED_CNF, nullptr, 0), 1);
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_STATE_CNF, nullptr, 0), 0);
  clear_expected_resp();
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_STATE_CNF, nullptr, 0), 1);
}

TEST(ExpectedResponse, ALateDisarmLeavesTheNextTransactionArmed) {
  // The receive thread accepts an answer; before it disarms, the waiter times out and the
  // next transaction arms for another answer. Its check must survive the late disarm.
  set_expected_resp(FCPH_GET_PORT_SPEED_CNF, nullptr, 0);
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_SPEED_CNF, nullptr, 0), 1);
  set_expected_resp(FCPH_GET_TX_SEQS_CNF, nullptr, 0);
  clear_expected_resp();
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_STATE_CNF, nullptr, 0), 0);
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_TX_SEQS_CNF, nullptr, 0), 1);
  clear_expected_resp();
  EXPECT_EQ(cmp_with_expected_resp(FCPH_GET_PORT_STATE_CNF, nullptr, 0), 1);
}

TEST(ExpectedResponse, AnswersOfOtherRequestsAreDroppedAndLogged) {
  TempEventLog events;
  ASSERT_TRUE(events.open());
  // The request: id 5 for adapter 1; its answer carries the id back.
  std::vector<uint8_t> request(1024);
  wire_put_u32(request.data(), 5);
  wire_put_u32(request.data() + 4, 1);
  auto answer = [](uint32_t id, const char* name) {
    return std::vector<Put>{u32(0, id), u32(4, 1), text(8, name)};
  };
  EXPECT_FALSE(exchange(ZUL_GET_ADAPTER_NAME_RESP, ZUL_GET_ADAPTER_NAME_RESP, answer(4, "ifc@1,0"),
                        1024, "0", request.data(), request.size())
                   .delivered);
  Result own = exchange(ZUL_GET_ADAPTER_NAME_RESP, ZUL_GET_ADAPTER_NAME_RESP, answer(5, "ifc@2,1"),
                        1024, "0", request.data(), request.size());
  EXPECT_TRUE(own.delivered);
  EXPECT_EQ(own.reply, "ifc@2,1");
  // A confirmation for nobody (its request timed out, or the driver answered twice).
  uint8_t* data = static_cast<uint8_t*>(i_msg_alloc(256, 256, 0));
  i_msg_header(data)->msg_num = FCPH_GET_PORT_SPEED_CNF;
  kavond_msg_handler(0x4B560001, i_msg_header(data));
  EXPECT_EQ(RECV_STATE.load(), 3);
  std::string log = events.text();
  EXPECT_NE(log.find("ZUL WARNG: Message dropped (ZUL_GET_ADAPTER_NAME_RESP)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ZUL WARNG: Message dropped (FCPH_GET_PORT_SPEED_CNF)\n"), std::string::npos)
      << log;
}

TEST(ReplyHandler, DriverErrorReportIsLoggedOnce) {
  TempEventLog events;
  ASSERT_TRUE(events.open());
  // The owner value 86 marks a report: the "message" is the driver's error result.
  kavond_msg_handler(SND_DRIVER_ERROR_OWNER, reinterpret_cast<user_msg_t*>(uintptr_t{5}));
  kavond_msg_handler(SND_DRIVER_ERROR_OWNER, reinterpret_cast<user_msg_t*>(uintptr_t{6}));
  kavond_msg_handler(0x4B560001, nullptr);
  std::string log = events.text();
  EXPECT_NE(log.find("DRV ERROR: Driver - error(5)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("error(6)"), std::string::npos) << log;
  EXPECT_NE(log.find("ZUL WARNG: kavond_msg_handler: msg = 0\n"), std::string::npos) << log;
}

}  // namespace
