// Unit tests of the one-shot request against a fake agent in the test
// process: the reply and the debug trace, a reply cut to its limit, each
// failing step with the error it keeps, and name and address resolution.
#include "client/traced_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/console_fake_agent.h"

namespace {

kavclient::Address loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  kavclient::Address to;
  memcpy(&to.storage, &a, sizeof a);
  to.length = sizeof a;
  return to;
}

struct Exchange {
  int rc;
  int err;
  std::string reply;
  std::string errmsg;
  std::string out;
};

Exchange exchange(int port, const char* request, size_t limit, uint32_t debug = 0,
                  int timeoutMs = reqTimeoutMs, const ReqDialect& d = hmkDialect) {
  char buf[2048];
  char errmsg[256] = "";
  snprintf(buf, sizeof buf, "%s", request);
  testing::internal::CaptureStdout();
  int rc = reqOneShot(d, debug, loopback(port), buf, buf, limit, errmsg, sizeof errmsg, timeoutMs);
  int err = errno;
  std::string out = testing::internal::GetCapturedStdout();
  return {rc, err, rc == 0 ? std::string(buf) : std::string(), errmsg, out};
}

TEST(OneShot, ReplyAndTrace) {
  fake::Agent agent([](const std::string& r) { return fake::text("got " + r); });
  Exchange e = exchange(agent.port(), "REV", 2047, 0x7);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.reply, "got REV");
  // SEND line, then one trace line: socket in hex, connect, send, recv; then RECV.
  ASSERT_EQ(e.out.rfind("SEND: REV\nSocket: sfd=", 0), 0u) << e.out;
  EXPECT_NE(e.out.find(" connect=0 send=3 recv=7\nRECV: got REV\n"), std::string::npos) << e.out;
  EXPECT_EQ(agent.requests(), std::vector<std::string>{"REV"});  // no terminator, no line end

  Exchange z = exchange(agent.port(), "ECHOx", 127, 0x6, reqTimeoutMs, zulDialect);
  EXPECT_EQ(z.out, "Send: ECHOx\nRecv: got ECHOx\n");
  Exchange quiet = exchange(agent.port(), "REV", 2047, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(OneShot, ReplyLongerThanLimitIsCutAndDrained) {
  fake::Agent agent([](const std::string&) { return fake::text(std::string(300, 'x') + "END"); });
  Exchange e = exchange(agent.port(), "REV", 63, 0x1);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.reply, std::string(63, 'x'));
  EXPECT_NE(e.out.find("recv=63\n"), std::string::npos);
  // The rest of the one reply is one discarded chunk, reported under any debug bit.
  EXPECT_EQ(e.out.substr(e.out.find("recv=63\n") + 8), "SHUTDOWN - received data!\n") << e.out;
  Exchange q = exchange(agent.port(), "REV", 63, 0x8);
  EXPECT_EQ(q.out, "SHUTDOWN - received data!\n");
  EXPECT_EQ(exchange(agent.port(), "REV", 63, 0).out, "");
}

TEST(OneShot, FailuresNameTheirStepAndKeepTheError) {
  {
    fake::Agent agent([](const std::string&) { return fake::closeNoReply(); });
    Exchange e = exchange(agent.port(), "REV", 2047, 0x1);
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.errmsg, "Received 0");
    EXPECT_NE(e.out.find(" recv=0\n"), std::string::npos) << e.out;
  }
  int closed;
  {
    fake::Agent gone([](const std::string&) { return fake::closeNoReply(); });
    closed = gone.port();
  }
  Exchange c = exchange(closed, "REV", 2047, 0x1);
  EXPECT_EQ(c.rc, -1);
  EXPECT_EQ(c.errmsg, "Connect");
  EXPECT_EQ(c.err, ECONNREFUSED);  // not the teardown's own error
  EXPECT_NE(c.out.find(" connect=-1\n"), std::string::npos) << c.out;
  {
    fake::Agent agent([](const std::string&) { return fake::hang(); });
    Exchange h = exchange(agent.port(), "REV", 2047, 0, 200);
    EXPECT_EQ(h.rc, -1);
    EXPECT_EQ(h.errmsg, "Receive");
    EXPECT_EQ(h.err, ETIMEDOUT);
  }
}

TEST(Resolve, NamesAndAddresses) {
  ReqTarget t{};
  char errmsg[256] = "";
  kavclient::Error why;
  EXPECT_EQ(reqResolve("localhost", 5679, &t, errmsg, sizeof errmsg, &why), 0);
  EXPECT_FALSE(t.byAddr);
  EXPECT_STREQ(t.addr, "127.0.0.1");
  EXPECT_EQ(t.address.text(), "127.0.0.1:5679");
  EXPECT_EQ(reqResolve("127.0.0.1", 5678, &t, errmsg, sizeof errmsg, &why), 0);
  EXPECT_TRUE(t.byAddr);
  // An IPv6 address needs no reverse entry.
  EXPECT_EQ(reqResolve("::1", 5678, &t, errmsg, sizeof errmsg, &why), 0);
  EXPECT_FALSE(t.byAddr);
  EXPECT_STREQ(t.addr, "::1");
  EXPECT_EQ(t.address.text(), "[::1]:5678");
  // A failure gives the resolver's own text.
  EXPECT_EQ(reqResolve("no-such-host.invalid", 1, &t, errmsg, sizeof errmsg, &why), 1);
  EXPECT_STREQ(errmsg, "gethostbyname(no-such-host.invalid)");
  EXPECT_FALSE(why.message.empty());
  EXPECT_EQ(why.message.find("Success"), std::string::npos) << why.message;
  // A dotted address without a reverse entry is used as it stands.
  EXPECT_EQ(reqResolve("192.0.2.7", 1, &t, errmsg, sizeof errmsg, &why), 0);
  EXPECT_TRUE(t.byAddr);
  EXPECT_STREQ(t.addr, "192.0.2.7");
  EXPECT_EQ(t.address.text(), "192.0.2.7:1");
}

// The shared target forms, with ports in any base the console reads numbers in.
TEST(ParseTarget, FormsAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    bool hasPort;
    int port;
  } cases[] = {
      {"node7", true, "node7", false, 5678},
      {"node7:0x162E", true, "node7", true, 5678},
      {"node7:010", true, "node7", true, 8},
      {"::1", true, "::1", false, 5678},
      {"[::1]:5679", true, "::1", true, 5679},
      {"[::1]", true, "::1", false, 5678},
      {"[fe80::1%eth0]:0x10", true, "fe80::1%eth0", true, 16},
      {"node7:", false, "", false, 0},
      {"node7:abc", false, "", false, 0},
      {"node7:0", false, "", false, 0},
      {"node7:65536", false, "", false, 0},
      {":99", false, "", false, 0},
      {"", false, "", false, 0},
      {"[::1", false, "", false, 0},
      {"[::1]x", false, "", false, 0},
      {"[::1]:", false, "", false, 0},
  };
  for (const auto& c : cases) {
    kavclient::Target t;
    bool hasPort = false;
    ASSERT_EQ(reqParseTarget(c.text, &t, &hasPort), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(hasPort, c.hasPort) << c.text;
    EXPECT_EQ(t.port, c.port) << c.text;
  }
}

}  // namespace
