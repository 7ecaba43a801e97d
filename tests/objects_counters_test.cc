// The port error counters (3.7.1.21 to 3.7.1.27) and the 64-bit port counters (3.8) through
// real kavond and ifcsim: the message the driver receives, the value (a 32-bit object shows
// the low 32 bits of a count the 64-bit one shows whole), the count raised by ifcsim's
// "raise" command, and a port whose driver does not keep them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "tests/fc_support.h"
#include "tests/objects_topology.h"

namespace {

using namespace objects;

const std::string PX = "2100001B32A0B0D0";  // a port without the extension
const std::string PU = "21000000000000FF";  // no port at all

constexpr uint64_t k2to32 = 4294967296ull;

// Counts past 32 bits where it shows, small distinct ones elsewhere.
const char* const kCounterTopology = R"json({
  "adapters": [
    {
      "name": "ifc@3,1",
      "port": {
        "wwn": "2100001B32A0B0C0",
        "counters": {
          "tx_seqs": 11, "rx_seqs": 12, "tx_bytes": 5000000000, "rx_bytes": 4294967297,
          "tx_errors": 15, "rx_errors": 16,
          "tx_discards": 31, "rx_discards": 32, "invalid_crc": 33, "bad_chars": 34,
          "loss_of_signal": 35, "loss_of_sync": 36, "link_failures": 4294967333,
          "tx_frames": 6000000000, "rx_frames": 41, "tx_words": 42, "rx_words": 43,
          "error_frames": 44, "fcp_input_mb": 45, "fcp_output_mb": 46
        }
      },
      "node": {"wwn": "1100001B32A0B0C0"}
    },
    {
      "name": "ifc@4",
      "port": {"wwn": "2100001B32A0B0D0", "extended_counters": false,
               "counters": {"tx_bytes": 77, "invalid_crc": 9}},
      "node": {"wwn": "1100001B32A0B0D0"}
    }
  ]
})json";

struct Counter {
  const char* oid32;  // null: a 64-bit object only
  const char* msg32;
  const char* oid64;
  const char* msg64;
  const char* name;  // ifcsim's counter
  uint64_t value;
};

// clang-format off
const Counter kCounters[] = {
  {"3.7.1.21", "FCPH_GET_TX_DISCARDS_REQ",    "3.8.1.7",  "FCPH_GET_TX_DISCARDS64_REQ",    "tx_discards",    31},
  {"3.7.1.22", "FCPH_GET_RX_DISCARDS_REQ",    "3.8.1.8",  "FCPH_GET_RX_DISCARDS64_REQ",    "rx_discards",    32},
  {"3.7.1.23", "FCPH_GET_INVALID_CRC_REQ",    "3.8.1.9",  "FCPH_GET_INVALID_CRC64_REQ",    "invalid_crc",    33},
  {"3.7.1.24", "FCPH_GET_BAD_CHARS_REQ",      "3.8.1.10", "FCPH_GET_BAD_CHARS64_REQ",      "bad_chars",      34},
  {"3.7.1.25", "FCPH_GET_LOSS_OF_SIGNAL_REQ", "3.8.1.11", "FCPH_GET_LOSS_OF_SIGNAL64_REQ", "loss_of_signal", 35},
  {"3.7.1.26", "FCPH_GET_LOSS_OF_SYNC_REQ",   "3.8.1.12", "FCPH_GET_LOSS_OF_SYNC64_REQ",   "loss_of_sync",   36},
  {"3.7.1.27", "FCPH_GET_LINK_FAILURES_REQ",  "3.8.1.13", "FCPH_GET_LINK_FAILURES64_REQ",  "link_failures",  4294967333ull},
  {"3.7.1.15", "FCPH_GET_TX_SEQS_REQ",        "3.8.1.1",  "FCPH_GET_TX_SEQS64_REQ",        "tx_seqs",        11},
  {"3.7.1.16", "FCPH_GET_RX_SEQS_REQ",        "3.8.1.2",  "FCPH_GET_RX_SEQS64_REQ",        "rx_seqs",        12},
  {"3.7.1.17", "FCPH_GET_TX_BYTES_REQ",       "3.8.1.3",  "FCPH_GET_TX_BYTES64_REQ",       "tx_bytes",       5000000000ull},
  {"3.7.1.18", "FCPH_GET_RX_BYTES_REQ",       "3.8.1.4",  "FCPH_GET_RX_BYTES64_REQ",       "rx_bytes",       4294967297ull},
  {"3.7.1.19", "FCPH_GET_TX_ERRORS_REQ",      "3.8.1.5",  "FCPH_GET_TX_ERRORS64_REQ",      "tx_errors",      15},
  {"3.7.1.20", "FCPH_GET_RX_ERRORS_REQ",      "3.8.1.6",  "FCPH_GET_RX_ERRORS64_REQ",      "rx_errors",      16},
  {nullptr,    nullptr,                       "3.8.1.14", "FCPH_GET_TX_FRAMES64_REQ",      "tx_frames",      6000000000ull},
  {nullptr,    nullptr,                       "3.8.1.15", "FCPH_GET_RX_FRAMES64_REQ",      "rx_frames",      41},
  {nullptr,    nullptr,                       "3.8.1.16", "FCPH_GET_TX_WORDS64_REQ",       "tx_words",       42},
  {nullptr,    nullptr,                       "3.8.1.17", "FCPH_GET_RX_WORDS64_REQ",       "rx_words",       43},
  {nullptr,    nullptr,                       "3.8.1.18", "FCPH_GET_ERROR_FRAMES64_REQ",   "error_frames",   44},
  {nullptr,    nullptr,                       "3.8.1.19", "FCPH_GET_FCP_INPUT_MB64_REQ",   "fcp_input_mb",   45},
  {nullptr,    nullptr,                       "3.8.1.20", "FCPH_GET_FCP_OUTPUT_MB64_REQ",  "fcp_output_mb",  46},
};
// clang-format on

class Counters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new e2e::TempDir();
    files_->write("topology.json", kCounterTopology);
    fc::Options o;
    o.sim_args = {"-t", files_->file("topology.json")};
    sys_ = new fc::System(o);
  }
  static void TearDownTestSuite() {
    delete sys_;
    delete files_;
  }
  void SetUp() override { ASSERT_TRUE(sys_->up()); }

  // The request the driver got: the message's code at 12, the port WWN at 80, nothing else.
  static void expect_port_request(const char* msg, const std::string& port,
                                  const std::string& oid) {
    const fm_msg_def* m = fm_find_name(msg);
    ASSERT_NE(m, nullptr) << msg;
    expect_request(*sys_, msg, "fcph", 256, {{12, fc::le32(m->request)}, {80, port}}, 1, oid);
  }

  static inline e2e::TempDir* files_ = nullptr;
  static inline fc::System* sys_ = nullptr;
};

TEST_F(Counters, EachObjectAsksItsMessageAndShowsItsWidth) {
  for (const Counter& c : kCounters) {
    SCOPED_TRACE(c.oid64);
    if (c.oid32) {
      EXPECT_EQ(sys_->get(std::string(c.oid32) + "." + P), std::to_string(c.value % k2to32));
      expect_port_request(c.msg32, P, c.oid32);
    }
    EXPECT_EQ(sys_->get(std::string(c.oid64) + "." + P), std::to_string(c.value));
    expect_port_request(c.msg64, P, c.oid64);
  }
}

TEST_F(Counters, RaiseAddsToBothForms) {
  for (const Counter& c : kCounters) {
    SCOPED_TRACE(c.name);
    std::string before = sys_->get(std::string(c.oid64) + "." + P);
    uint64_t was = std::stoull(before);
    EXPECT_EQ(sys_->ctl("raise " + P + " " + c.name + " 5"), "ok " + std::to_string(was + 5));
    EXPECT_EQ(sys_->get(std::string(c.oid64) + "." + P), std::to_string(was + 5));
    if (c.oid32) {
      EXPECT_EQ(sys_->get(std::string(c.oid32) + "." + P), std::to_string((was + 5) % k2to32));
    }
  }
  // By the adapter's name, by one by default; a 32-bit count wraps where the 64-bit goes on.
  uint64_t crc = std::stoull(sys_->get("3.8.1.9." + P));
  EXPECT_EQ(sys_->ctl("raise ifc@3,1 invalid_crc"), "ok " + std::to_string(crc + 1));
  uint64_t sync = std::stoull(sys_->get("3.8.1.12." + P));
  uint64_t to_wrap = k2to32 - sync % k2to32;
  EXPECT_EQ(sys_->ctl("raise " + P + " loss_of_sync " + std::to_string(to_wrap)),
            "ok " + std::to_string(sync + to_wrap));
  EXPECT_EQ(sys_->get("3.7.1.26." + P), "0");
  EXPECT_EQ(sys_->get("3.8.1.12." + P), std::to_string(sync + to_wrap));
}

TEST_F(Counters, RaiseRefusesWhatItCannotDo) {
  struct {
    std::string command, reply;
  } cases[] = {
      {"raise " + PU + " invalid_crc", "error: no port " + PU},
      {"raise ifc@9 invalid_crc", "error: no port ifc@9"},
      {"raise " + P + " speed", "error: unknown counter speed"},
      {"raise " + P + " invalid_crc -1", "error: bad amount -1"},
      {"raise " + P + " invalid_crc 1x", "error: bad amount 1x"},
      {"raise " + P + " invalid_crc 99999999999999999999",
       "error: bad amount 99999999999999999999"},
      {"raise " + P, "error: usage: raise PORT COUNTER [N]"},
  };
  std::string crc = sys_->get("3.8.1.9." + P);
  for (const auto& c : cases) EXPECT_EQ(sys_->ctl(c.command), c.reply) << c.command;
  EXPECT_EQ(sys_->get("3.8.1.9." + P), crc);  // nothing changed
}

// A driver that does not keep a counter for a port says so: both forms answer the error,
// never a zero; the older counters of that port stay answered.
TEST_F(Counters, NotKeptAnswersNotSupported) {
  for (const std::string& port : {PX, PU}) {
    for (const Counter& c : kCounters) {
      SCOPED_TRACE(c.oid64);
      const std::string quote = "Error: Not supported by the driver";
      EXPECT_EQ(sys_->get(std::string(c.oid64) + "." + port), quote);
      if (c.oid32 && std::string(c.oid32) >= "3.7.1.21") {
        EXPECT_EQ(sys_->get(std::string(c.oid32) + "." + port), quote);
      }
    }
  }
  EXPECT_EQ(sys_->get("3.7.1.17." + PX), "77");
  // The extension set back on at run time.
  ASSERT_EQ(sys_->ctl("set /adapters/1/port/extended_counters true"), "ok");
  EXPECT_EQ(sys_->get("3.8.1.3." + PX), "77");
  EXPECT_EQ(sys_->get("3.7.1.23." + PX), "9");
  ASSERT_EQ(sys_->ctl("set /adapters/1/port/extended_counters false"), "ok");
  EXPECT_EQ(sys_->get("3.7.1.23." + PX), "Error: Not supported by the driver");
}

}  // namespace
