// ifcsim faults on demand, bad frames, the control client, tracing and topology files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "ifcsim/ifcsim_client.h"
#include "tests/ifcsim_fixture.h"
#include "tests/support/e2e.h"

namespace {

using ifcsim_client::conn;

constexpr uint32_t kOwner = 0x4B560300;

class IfcsimFault : public IfcsimTest {
 protected:
  void start(std::vector<std::string> extra = {}, bool do_register = true) {
    IfcsimTest::start(extra, kOwner, do_register ? "FAULTTEST" : nullptr);
  }
  // A post sent on one connection may reach ifcsim after a control line on another.
  bool owners_become(const std::string& want) {
    for (int i = 0; i < 1000; i++) {
      if (ctl("owners") == want) return true;
      usleep(2000);
    }
    ADD_FAILURE() << ctl("owners");
    return false;
  }
  void send(uint32_t request) {
    const fm_msg_def& m = *fm_find(request);
    std::vector<uint8_t> d(m.size, 0);
    // FCPH requests ask about the first adapter's port.
    const uint8_t port[8] = {0x20, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
    if (m.family == FM_FCPH) std::memcpy(d.data() + 80, port, 8);
    const char* dst = m.dest_kind == FM_DEST_ADAPTER ? "ifc@1,0" : m.dest;
    ASSERT_EQ(main_->send_by_name(dst, kOwner, request, d).result, 0);
  }
  uint32_t next_num() {
    conn::post_result r = rx_->post(kOwner);
    return r.ok && r.urb.status == Imsg_Buf_Rcvd ? r.hdr.msg_num : 0;
  }
};

// Faults on answers show in the order in which the owner receives them.
struct order_case {
  const char* name;
  std::vector<std::string> commands;
  std::vector<uint32_t> sent;
  std::vector<uint32_t> received;
};

TEST_F(IfcsimFault, AnswerFaultsChangeWhatArrivesAndWhen) {
  const uint32_t SPEED = FCPH_GET_PORT_SPEED_REQ, STATE = FCPH_GET_PORT_STATE_REQ;
  const uint32_t SPEED_CNF = FCPH_GET_PORT_SPEED_CNF, STATE_CNF = FCPH_GET_PORT_STATE_CNF;
  const order_case cases[] = {
      {"no fault", {}, {SPEED, STATE}, {SPEED_CNF, STATE_CNF}},
      {"drop once",
       {"drop FCPH_GET_PORT_SPEED_REQ"},
       {SPEED, STATE, SPEED},
       {STATE_CNF, SPEED_CNF}},
      {"drop by number",
       {"drop 0x15000016 2"},
       {SPEED, SPEED, SPEED, STATE},
       {SPEED_CNF, STATE_CNF}},
      {"drop always", {"drop FCPH_GET_PORT_SPEED_CNF always"}, {SPEED, SPEED, STATE}, {STATE_CNF}},
      {"delay", {"delay FCPH_GET_PORT_SPEED_REQ 150"}, {SPEED, STATE}, {STATE_CNF, SPEED_CNF}},
      {"late",
       {"late FCPH_GET_PORT_SPEED_REQ 150"},
       {SPEED, STATE, SPEED},
       {STATE_CNF, SPEED_CNF, SPEED_CNF}},
      {"twice",
       {"twice FCPH_GET_PORT_SPEED_REQ"},
       {SPEED, STATE, SPEED},
       {SPEED_CNF, SPEED_CNF, STATE_CNF, SPEED_CNF}},
      {"twice and late",
       {"twice FCPH_GET_PORT_SPEED_REQ", "late FCPH_GET_PORT_SPEED_REQ 100"},
       {SPEED, STATE},
       {STATE_CNF, SPEED_CNF, SPEED_CNF}},
      {"cleared", {"drop FCPH_GET_PORT_SPEED_REQ always", "clear"}, {SPEED}, {SPEED_CNF}},
  };
  start();
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& cmd : c.commands) ASSERT_EQ(ctl(cmd), "ok") << cmd;
    for (uint32_t s : c.sent) send(s);
    for (uint32_t want : c.received) EXPECT_EQ(next_num(), want);
    ctl("clear");
  }
}

TEST_F(IfcsimFault, FcpStatusFault) {
  start();
  ASSERT_EQ(ctl("fcpstatus 5 3"), "ok");
  std::vector<uint8_t> d(256, 0);
  zul_msg* z = reinterpret_cast<zul_msg*>(d.data());
  z->obj_id = 5;
  const uint8_t node[8] = {0x10, 0, 0, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  std::memcpy(z->node_wwn, node, 8);
  for (uint32_t want : {3u, 1u}) {
    ASSERT_EQ(main_->send_by_name("fcp", kOwner, ZUL_FCP, d).result, 0);
    conn::post_result r = rx_->post(kOwner);
    ASSERT_EQ(r.hdr.msg_num, ZUL_FCP_RESP);
    EXPECT_EQ(reinterpret_cast<const zul_msg*>(r.data.data())->status, want);
  }
}

TEST_F(IfcsimFault, RefuseNextRegistrations) {
  start({}, false);
  ASSERT_EQ(ctl("refuse 2"), "ok");
  EXPECT_EQ(main_->reg(kOwner, "A").result, -1);
  EXPECT_EQ(main_->reg(kOwner, "A").result, -1);
  EXPECT_EQ(main_->reg(kOwner, "A").result, 0);
  EXPECT_EQ(main_->reg(kOwner, "B").result, -1) << "a handle in use is refused";
  EXPECT_EQ(ctl("owners"), "owners 1; 4B560300 A idle queued 0 buffers -");
}

TEST_F(IfcsimFault, DriverEventCarriesClassAndText) {
  start();
  EXPECT_EQ(ctl("event 711 loop   down now"), "ok 1");
  conn::post_result r = rx_->post(kOwner);
  ASSERT_EQ(r.hdr.msg_num, FC_LOG_MSG);
  ASSERT_EQ(r.data.size(), sizeof(fc_log_msg_s));
  const fc_log_msg_s* ev = reinterpret_cast<const fc_log_msg_s*>(r.data.data());
  EXPECT_EQ(ev->msgclass, 711u);
  EXPECT_STREQ(ev->msgbuf, "loop   down now");
  EXPECT_EQ(ctl("event x y"), "error: bad class x");
}

TEST_F(IfcsimFault, BigMessageNeedsALargerBuffer) {
  start();
  struct {
    const char* cmd;
    uint32_t valid;
    uint32_t second_status;
  } cases[] = {{"big 5000", 5000, Imsg_Buf_Rcvd}, {"big 5000 short", 4999, Imsg_Buf_Too_Small}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    ASSERT_EQ(ctl(c.cmd), "ok 1");
    conn::post_result r = rx_->post(kOwner, 4096);
    EXPECT_EQ(r.urb.status, uint32_t(Imsg_Buf_Too_Small));
    EXPECT_EQ(r.urb.valid_length, c.valid);
    EXPECT_TRUE(r.data.empty());
    r = rx_->post(kOwner, c.valid + 96);
    EXPECT_EQ(r.urb.status, c.second_status);
    if (c.second_status == Imsg_Buf_Rcvd) {
      EXPECT_EQ(r.hdr.msg_num, 0x7F000001u);
      ASSERT_EQ(r.data.size(), 5000u);
      EXPECT_EQ(r.data[4999], uint8_t(4999 % 251));
    }
  }
}

TEST_F(IfcsimFault, SendAnyMessageToTheOwners) {
  start();
  EXPECT_EQ(ctl("send FCPH_GET_PORT_TOPOLOGY_CNF 0102"), "ok 1");
  conn::post_result r = rx_->post(kOwner);
  EXPECT_EQ(r.hdr.msg_num, FCPH_GET_PORT_TOPOLOGY_CNF);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(ctl("send 0x12345678"), "ok 1");
  r = rx_->post(kOwner);
  EXPECT_EQ(r.hdr.msg_num, 0x12345678u);
  EXPECT_EQ(r.hdr.data, 0u);
  EXPECT_EQ(ctl("send 5 XYZ"), "error: bad hex data");
}

TEST_F(IfcsimFault, MalformedFramesGetMinusOneAndTheRestIsServed) {
  start();
  // Unknown code and truncated records: -1, the connection goes on.
  EXPECT_EQ(main_->call(0xC0FF6999, "abcd", 4).result, -1);
  EXPECT_EQ(main_->call(IMSG_IOC_REGISTER, "short", 5).result, -1);
  EXPECT_EQ(main_->call(IMSG_IOC_POST, "1234567890", 10).result, -1);
  EXPECT_EQ(main_->call(IMSG_IOC_DEREGISTER, "12", 2).result, -1);
  EXPECT_EQ(main_->call(IMSG_IOC_SEND_BY_NAME, "too short for a header", 22).result, -1);
  std::vector<uint8_t> lying(96 + 10, 0);
  user_msg_t h{};
  h.data = 96;
  h.data_length = 256;  // claims more than it carries
  std::memcpy(lying.data(), &h, IMSG_HDR_SIZE);
  EXPECT_EQ(main_->call(IMSG_IOC_SEND_BY_NAME, lying.data(), lying.size()).result, -1);
  EXPECT_NE(ctl("stats").find("malformed 6 "), std::string::npos) << ctl("stats");
  // An impossible length: -1 and that connection ends; the others are served.
  conn bad(sock_);
  ASSERT_TRUE(bad.send_frame(IMSG_IOC_SEND, nullptr, 0));
  uint8_t frame[WIRE_HEAD_SIZE];
  wire_put_head(frame, {IMSG_IOC_SEND, 0x7FFFFFFF});
  ASSERT_TRUE(ifcsim_client::write_all(bad.fd(), frame, sizeof(frame)));
  ifcsim_client::answer a = bad.read_answer();
  EXPECT_EQ(a.result, -1);  // the empty send
  a = bad.read_answer();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.result, -1);
  EXPECT_FALSE(bad.read_answer().ok) << "connection closed after an impossible length";
  send(FCPH_GET_PORT_SPEED_REQ);
  EXPECT_EQ(next_num(), FCPH_GET_PORT_SPEED_CNF);
  EXPECT_TRUE(sim_->running());
  EXPECT_NE(sim_->err().find("ifcsim: malformed frame: unknown code 0xC0FF6999\n"),
            std::string::npos)
      << sim_->err();
  EXPECT_NE(sim_->err().find("impossible length 2147483647"), std::string::npos);
}

// A frame whose length says less than it carries leaves its tail to be read as frames: one
// line on standard error for the whole run, every frame of it still answered and counted.
TEST_F(IfcsimFault, AMalformedFrameOfManyBytesIsReportedInOneLine) {
  start();
  constexpr size_t kTail = 70000;
  std::string bytes = wire_frame(IMSG_IOC_SEND_BY_NAME, "0123456789abcdef", 16);
  bytes.append(kTail, '\0');  // 8750 heads of code 0 and no argument
  conn bad(sock_);
  ASSERT_TRUE(ifcsim_client::write_all(bad.fd(), bytes.data(), bytes.size()));
  for (size_t i = 0; i < 1 + kTail / WIRE_HEAD_SIZE; i++) {
    ifcsim_client::answer a = bad.read_answer();
    ASSERT_TRUE(a.ok) << "answer " << i;
    ASSERT_EQ(a.result, -1) << "answer " << i;
  }
  EXPECT_NE(ctl("stats").find("malformed 8751 "), std::string::npos) << ctl("stats");
  // A well-formed frame ends the run: the next malformed one is reported again.
  EXPECT_EQ(bad.call(IMSG_IOC_DEREGISTER, "\x01\x02\x03\x04", 4).result, -1);
  EXPECT_EQ(bad.call(0xC0FF6999, "abcd", 4).result, -1);
  ASSERT_TRUE(err_shows("unknown code 0xC0FF6999"));
  const std::string err = sim_->err();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("malformed frame", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(err.find("ifcsim: malformed frame: message of 16 bytes, shorter than its header\n"),
            std::string::npos)
      << err;
  send(FCPH_GET_PORT_SPEED_REQ);
  EXPECT_EQ(next_num(), FCPH_GET_PORT_SPEED_CNF);
}

TEST_F(IfcsimFault, DeregistrationAndClosedConnectionsEndPosts) {
  start();
  // A post blocks until the owner is deregistered.
  user_rcv_buf_t u{kOwner, 0, 4096, 0, 0};
  ASSERT_TRUE(rx_->send_frame(IMSG_IOC_POST, &u, sizeof(u)));
  ASSERT_TRUE(owners_become("owners 1; 4B560300 FAULTTEST posted queued 0 buffers 4096"));
  EXPECT_EQ(main_->dereg(IMSG_IOC_DEREGISTER_FIRST, kOwner).result, 0);
  ifcsim_client::answer a = rx_->read_answer();
  ASSERT_EQ(a.arg.size(), sizeof(user_rcv_buf_t));
  EXPECT_EQ(reinterpret_cast<const user_rcv_buf_t*>(a.arg.data())->status,
            uint32_t(Imsg_Buf_Not_Used));
  EXPECT_EQ(main_->dereg(IMSG_IOC_DEREGISTER, kOwner).result, 0);
  EXPECT_EQ(main_->dereg(IMSG_IOC_DEREGISTER, kOwner).result, -1);
  EXPECT_EQ(ctl("owners"), "owners 0");
  // What was registered over a connection is forgotten when it closes.
  {
    conn other(sock_);
    ASSERT_EQ(other.reg(0x99, "GONE").result, 0);
    user_rcv_buf_t u2{0x99, 0, 4096, 0, 0};
    ASSERT_TRUE(rx_->send_frame(IMSG_IOC_POST, &u2, sizeof(u2)));
    ASSERT_TRUE(owners_become("owners 1; 00000099 GONE posted queued 0 buffers 4096"));
  }
  a = rx_->read_answer();
  ASSERT_EQ(a.arg.size(), sizeof(user_rcv_buf_t));
  EXPECT_EQ(reinterpret_cast<const user_rcv_buf_t*>(a.arg.data())->status,
            uint32_t(Imsg_Buf_Not_Used));
  EXPECT_EQ(ctl("owners"), "owners 0");
}

TEST_F(IfcsimFault, ControlClientAndCommands) {
  start();
  struct {
    std::vector<std::string> words;
    int status;
    std::string out;
  } cases[] = {
      {{"ping"}, 0, "pong\n"},
      {{"summary"},
       0,
       "adapters 2 (ifc@1,0,ifc@2,1) ports 2 nodes 2 remote_nodes 3 remote_ports 7 luns 6 "
       "owners 1\n"},
      {{"bogus"}, 1, "error: unknown command bogus\n"},
      {{"drop"}, 1, "error: usage: drop MSG [N|always]\n"},
      {{"drop", "NO_SUCH_MSG"}, 1, "error: unknown message NO_SUCH_MSG\n"},
      {{"refuse", "-3"}, 1, "error: bad count -3\n"},
      {{"set", "/adapters/0/port/speed", "8"}, 0, "ok\n"},
      {{"set", "/adapters/0/port/vendor", "Some", "Vendor"}, 0, "ok\n"},
      {{"set", "/adapters/7/port/speed", "8"}, 1, "error: no value at /adapters/7/port/speed\n"},
      {{"set", "/adapters/0/port/speed", "\"fast\""},
       1,
       "error: adapters[0].port.speed: expected an unsigned 32-bit number\n"},
      {{"delay", "FCPH_GET_PORT_SPEED_REQ", "100", "always"}, 0, "ok\n"},
      {{"faults"}, 0, "refuse 0; delay FCPH_GET_PORT_SPEED_REQ -1 ms 100\n"},
      {{"clear"}, 0, "ok\n"},
      {{"count", "FCPH_GET_PORT_SPEED_REQ"}, 0, "0\n"},
      {{"last"}, 0, "none\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{e2e::bin("ifcsim"), "ctl", sock_};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    e2e::RunResult r = e2e::run(argv);
    EXPECT_EQ(r.status, c.status) << c.words[0];
    EXPECT_EQ(r.out, c.out) << c.words[0];
  }
  send(FCPH_GET_PORT_SPEED_REQ);
  send(FCPH_GET_PORT_VENDOR_REQ);
  std::vector<uint8_t> d(256);
  conn::post_result r = rx_->post(kOwner);
  EXPECT_EQ(r.data[84], 8);
  r = rx_->post(kOwner);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.data.data() + 84), "Some Vendor");
  EXPECT_EQ(ctl("count FCPH_GET_PORT_SPEED_CNF"), "1");
  EXPECT_EQ(ctl("reset"), "ok");
  EXPECT_EQ(ctl("stats"), "requests 0 register 0 deregister 0 send 0 post 0 malformed 0 answers 0");
  EXPECT_EQ(e2e::run({e2e::bin("ifcsim"), "ctl", dir_.file("nothing"), "ping"}).status, 2);
  // Odd input gets an error line and leaves the simulator serving.
  for (const char* odd : {"set abc 1", "set /adapters/x/port 1", "load /nonexistent", "last 0",
                          "big 0", "", "   ", "delay FC_LOG_MSG x"})
    EXPECT_EQ(ctl(odd).rfind("error: ", 0), 0u) << odd;
  EXPECT_EQ(ctl("event 611 "), "ok 1");
  EXPECT_EQ(ctl("ping"), "pong");
}

TEST_F(IfcsimFault, VerboseTracesMessagesByName) {
  start({"-v"});
  send(FCPH_GET_PORT_SPEED_REQ);
  EXPECT_EQ(next_num(), FCPH_GET_PORT_SPEED_CNF);
  EXPECT_TRUE(sim_->wait_output("FCPH_GET_PORT_SPEED_CNF (0x15000017) to 4B560300"));
  EXPECT_NE(sim_->out().find("in  REGISTER 4B560300 FAULTTEST"), std::string::npos);
  EXPECT_NE(sim_->out().find(
                "in  SEND_BY_NAME FCPH_GET_PORT_SPEED_REQ (0x15000016) src=4B560300 dst=fcph"),
            std::string::npos)
      << sim_->out();
}

TEST_F(IfcsimFault, TopologyFiles) {
  // The packaged file is the built-in topology.
  start({"-t", e2e::source_dir() + "/packaging/topology.json"});
  std::string packaged = ctl("dump");
  e2e::RunResult builtin = e2e::run({e2e::bin("ifcsim"), "--topology"});
  EXPECT_EQ(builtin.status, 0);
  sim_.reset();
  e2e::TempDir d2;
  std::string s2 = d2.file("b.sock");
  e2e::Process plain({e2e::bin("ifcsim"), s2});
  ASSERT_TRUE(e2e::wait_for_unix(s2 + ".ctl"));
  EXPECT_EQ(packaged, ifcsim_client::ctl(s2, "dump"));
  EXPECT_NE(packaged.find("\"name\":\"ifc@1,0\""), std::string::npos);

  // A small file of its own, with a fault that acts from the start.
  d2.write("t.json",
           R"({"adapters":[{"name":"hba@4,2","port":{"wwn":"1111111111111111","speed":16}}],)"
           R"("faults":["refuse 1"]})");
  std::string s3 = d2.file("c.sock");
  e2e::Process own({e2e::bin("ifcsim"), "-t", d2.file("t.json"), s3});
  ASSERT_TRUE(e2e::wait_for_unix(s3 + ".ctl"));
  EXPECT_EQ(ifcsim_client::ctl(s3, "summary"),
            "adapters 1 (hba@4,2) ports 1 nodes 1 remote_nodes 0 remote_ports 0 luns 0 owners 0");
  conn c(s3), rx(s3);
  EXPECT_EQ(c.reg(1, "X").result, -1);
  EXPECT_EQ(c.reg(1, "X").result, 0);
  std::vector<uint8_t> q(256, 0);
  std::memset(q.data() + 80, 0x11, 8);
  c.send_by_name("fcph", 1, FCPH_GET_PORT_SPEED_REQ, q);
  EXPECT_EQ(rx.post(1).data[84], 16);

  // Bad files: exit status 1 and a line that says where.
  struct {
    const char* text;
    const char* err;
  } bad[] = {
      {"{", "not valid JSON"},
      {R"({"adapters":[{"name":"a b"}]})", "adapters[0].name: expected 1 to 63 characters"},
      {R"({"adapters":[{"name":"a","port":{"wwn":"12"}}]})",
       "adapters[0].port.wwn: expected 16 hex digits"},
      {R"({"faults":["bogus"]})", "fault \"bogus\": error: unknown command bogus"},
  };
  for (const auto& b : bad) {
    d2.write("bad.json", b.text);
    e2e::RunResult r = e2e::run({e2e::bin("ifcsim"), "-t", d2.file("bad.json"), d2.file("d.sock")});
    EXPECT_EQ(r.status, 1) << b.text;
    EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
  }
}

}  // namespace
