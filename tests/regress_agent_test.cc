// The fuzzers' inputs for the agent (tests/regress_inputs.h): the configuration reader and
// option walk, OID texts, the file server, the request path, the reply handler and the
// message library's reading of the driver's answers.
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "imsg_lib/imsg_lib.h"
#include "imsg_lib/imsg_lib_dev.h"
#include "tests/regress_inputs.h"

namespace {

const regress::Harness kHarnesses[] = {
    {"config", fuzz_config},   {"oid", fuzz_oid},     {"http", fuzz_http},
    {"request", fuzz_request}, {"reply", fuzz_reply}, {"transport", fuzz_transport},
};

}  // namespace

namespace regress {
INSTANTIATE_TEST_SUITE_P(Agent, FuzzInputs, ::testing::ValuesIn(kHarnesses), harness_name);
}  // namespace regress

namespace {

// A driver that answered a post with a status of none of the four outcomes (9) had its
// buffer handed to the reply handler unchecked: the header's data offset, which the
// library checks only for a delivered message, sent the handler's reads anywhere (kavond
// died of a SIGSEGV in the reply handler). Such an answer now carries no message.
TEST(TransportRegress, UnknownPostOutcomeCarriesNoMessage) {
  std::string kept = e2e::read_file(regress::kept("transport", "unknown-post-status"));
  auto [lib, driver] = fuzz::socket_pair();
  fuzz::write_all(driver, std::string_view(kept).substr(1));  // past the harness's choice byte
  shutdown(driver, SHUT_WR);
  std::vector<uint8_t> buf(IMSG_RX_BUF_SIZE);
  user_rcv_buf_t urb{};
  urb.buffer_length = IMSG_RX_BUF_SIZE;
  imsg_post_rx_buf(lib, &urb, buf.data());
  close(lib);
  close(driver);
  EXPECT_EQ(urb.status, Imsg_Buf_Not_Used);
}

}  // namespace
