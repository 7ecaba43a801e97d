// kavgate with a web configuration file: TLS with client certificates and basic
// authentication, tried with curl against real ifcsim and kavond; the reload of the file
// (POST /-/reload and SIGHUP) that keeps the last good one; bad files at start; clients
// that open TLS and send nothing or garbage.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/fc_support.h"
#include "tests/gateway_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class TlsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (gw::program("curl").empty()) GTEST_SKIP() << "curl is not installed (scripts/deps.sh)";
    ASSERT_EQ(certs_.error(), "");
    ASSERT_TRUE(sys_.up());
    write_config(gw::web_config(&certs_, true, {{"alice", gw::kAliceHash}}));
    gate_ = std::make_unique<gw::Gateway>(gw::GatewayOptions{gw::targets_file({{agent(), "local"}}),
                                                             {"--web.config.file", config_path()}});
    ASSERT_TRUE(gate_->up()) << gate_->proc().err();
  }
  std::string agent() const { return "127.0.0.1:" + std::to_string(sys_.port()); }
  std::string config_path() const { return dir_.file("web.yml"); }
  void write_config(const std::string& text) {
    dir_.write("web.yml.new", text);
    std::rename(dir_.file("web.yml.new").c_str(), config_path().c_str());
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(gate_->port()) + path;
  }
  // curl with the CA, the client certificate and user:password unless told otherwise.
  gw::CurlReply get(const std::string& path, const std::string& user = "alice:secret",
                    const std::string& client = "client", std::vector<std::string> more = {}) {
    std::vector<std::string> a = {"--cacert", certs_.file("ca.pem")};
    if (!client.empty())
      a.insert(a.end(),
               {"--cert", certs_.file(client + ".pem"), "--key", certs_.file(client + ".key")});
    if (!user.empty()) a.insert(a.end(), {"-u", user});
    a.insert(a.end(), more.begin(), more.end());
    a.push_back(url(path));
    return gw::curl(a);
  }
  bool err_holds(const std::string& text,
                 std::chrono::seconds patience = std::chrono::seconds(30)) {
    auto until = Clock::now() + patience;
    while (Clock::now() < until) {
      if (gate_->proc().err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  gw::Certificates certs_;
  fc::System sys_;
  e2e::TempDir dir_;
  std::unique_ptr<gw::Gateway> gate_;
};

TEST_F(TlsTest, ACertificateAndAPasswordAreBothNeeded) {
  gw::CurlReply ok = get("/probe?target=local");
  ASSERT_EQ(ok.status, 200) << ok.err;
  EXPECT_EQ(gw::verdict(ok.body).up, "1");
  EXPECT_EQ(gw::family(gw::parse_samples(ok.body), "kavon_fibrechannel_link_up").size(), 2u);

  struct {
    const char* what;
    std::string user, client;
    int status;  // 0: no HTTP answer (the handshake is refused)
  } refused[] = {
      {"wrong password", "alice:hunter2", "client", 401},
      {"unknown user", "bob:hunter2", "client", 401},
      {"no user", "", "client", 401},
      {"no client certificate", "alice:secret", "", 0},
      {"a certificate the CA did not sign", "alice:secret", "stranger", 0},
  };
  for (const auto& c : refused) {
    gw::CurlReply r = get("/metrics", c.user, c.client);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.status == 401) {
      EXPECT_EQ(r.body, "Unauthorized\n") << c.what;
    } else {
      EXPECT_NE(r.exit, 0) << c.what;
      EXPECT_EQ(r.body.find("kavgate"), std::string::npos) << c.what;
    }
  }
  // Plain HTTP on the TLS port gets no HTTP answer.
  EXPECT_EQ(gate_->get("/-/healthy").status, 0);
  // Below the default minimum version.
  gw::CurlReply old = get("/-/healthy", "alice:secret", "client", {"--tls-max", "1.1"});
  EXPECT_EQ(old.status, 0) << old.err;
}

TEST_F(TlsTest, AReloadKeepsTheLastGoodFileAndSaysWhy) {
  EXPECT_EQ(get("/-/ready").body, "kavgate is ready.\n");
  gw::CurlReply get_reload = get("/-/reload");
  EXPECT_EQ(get_reload.status, 405);

  struct {
    const char* what;
    std::string text, reason;
  } bad[] = {
      {"not YAML", "tls_server_config: [", "not YAML"},
      {"a plain password", gw::web_config(&certs_, true, {{"alice", "secret"}}),
       "basic_auth_users.alice: not a bcrypt hash"},
      {"a missing certificate",
       "tls_server_config:\n  cert_file: " + dir_.file("none.pem") + "\n  key_file: x\n",
       "tls_server_config.cert_file " + dir_.file("none.pem")},
      {"a key of another certificate",
       "tls_server_config:\n  cert_file: " + certs_.file("server.pem") +
           "\n  key_file: " + certs_.file("client.key") + "\n",
       "tls_server_config.key_file " + certs_.file("client.key") + ": "},
      {"TLS turned off", gw::web_config(nullptr, false, {{"alice", gw::kAliceHash}}),
       "TLS cannot be turned on or off by a reload"},
  };
  for (const auto& c : bad) {
    write_config(c.text);
    gw::CurlReply r = get("/-/reload", "alice:secret", "client", {"-X", "POST"});
    EXPECT_EQ(r.status, 500) << c.what;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find("keeping the previous web configuration"), std::string::npos) << r.body;
    EXPECT_EQ(get("/-/healthy").status, 200) << c.what << ": the old file still holds";
  }
  EXPECT_TRUE(err_holds("level=error msg=\"reload failed\""));

  // A good file takes effect at once: bob replaces alice.
  write_config(gw::web_config(&certs_, true, {{"bob", gw::kBobHash}}));
  gw::CurlReply r = get("/-/reload", "alice:secret", "client", {"-X", "POST"});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(get("/-/healthy").status, 401);
  EXPECT_EQ(get("/-/healthy", "bob:hunter2").status, 200);

  // SIGHUP reads it too, and a bad file is logged and keeps bob.
  write_config("basic_auth_users: {carol: nothash}\n");
  gate_->proc().signal(SIGHUP);
  EXPECT_TRUE(err_holds("basic_auth_users.carol: not a bcrypt hash"));
  EXPECT_EQ(get("/-/healthy", "bob:hunter2").status, 200);
  write_config(gw::web_config(&certs_, false, {}));  // no client certificates, no users
  gate_->proc().signal(SIGHUP);
  EXPECT_TRUE(err_holds("msg=\"web configuration read\""));
  EXPECT_EQ(get("/-/healthy", "", "").status, 200);
}

// Two requests with one curl: the second reuses the first's TLS connection (no new connect,
// no handshake), with a client certificate and, once a reload drops the client CA, without.
TEST_F(TlsTest, TwoRequestsShareAKeptTlsConnection) {
  auto twice = [&](const std::string& client) {
    std::vector<std::string> a = {gw::program("curl"), "-sS", "--max-time", "30", "--cacert",
                                  certs_.file("ca.pem"), "-u", "alice:secret"};
    if (!client.empty())
      a.insert(a.end(),
               {"--cert", certs_.file(client + ".pem"), "--key", certs_.file(client + ".key")});
    a.insert(a.end(), {"-w", "%{http_code} %{num_connects}\n", "-o", "/dev/null", "-o",
                       "/dev/null", url("/probe?target=local"), url("/metrics")});
    e2e::RunResult r = e2e::run(a, {}, 60000);
    return r.out + r.err;
  };
  EXPECT_EQ(twice("client"), "200 1\n200 0\n");
  EXPECT_NE(twice(""), "200 1\n200 0\n") << "served without a client certificate";

  write_config(gw::web_config(&certs_, false, {{"alice", gw::kAliceHash}}));
  ASSERT_EQ(get("/-/reload", "alice:secret", "client", {"-X", "POST"}).status, 200);
  EXPECT_EQ(twice(""), "200 1\n200 0\n");
}

// A client that opens a connection and sends nothing holds its slot until the read time-out
// (5 s) closes it; one that sends garbage is dropped at once; neither delays anybody else.
TEST_F(TlsTest, SilentAndGarbageClientsDelayNobody) {
  int silent = e2e::connect_tcp(gate_->port());
  ASSERT_GE(silent, 0);
  int garbage = e2e::connect_tcp(gate_->port());
  ASSERT_GE(garbage, 0);
  const char junk[] = "\x16\x03\x01\xff\xffnot a client hello at all";
  ASSERT_GT(::send(garbage, junk, sizeof junk, MSG_NOSIGNAL), 0);
  Clock::time_point opened = Clock::now();

  gw::CurlReply r = get("/probe?target=local");
  EXPECT_EQ(r.status, 200) << r.err;
  EXPECT_EQ(gw::verdict(r.body).up, "1");

  // Both are closed by kavgate: read_all returns at the close, long before its own limit.
  e2e::read_all(garbage, 60000);
  e2e::read_all(silent, 60000);
  EXPECT_LT(Clock::now() - opened, std::chrono::seconds(45)) << "the silent client was not dropped";
  ::close(garbage);
  ::close(silent);
  EXPECT_EQ(get("/-/healthy").status, 200);
}

// At start a bad web configuration file is a message and exit status 1.
TEST(GatewayWebConfig, ABadFileAtStartExitsWithTheReason) {
  gw::Certificates certs;
  ASSERT_EQ(certs.error(), "");
  e2e::TempDir dir;
  struct {
    const char* what;
    std::string text, message;
  } cases[] = {
      {"not YAML", "basic_auth_users: {", "web.yml: not YAML"},
      {"not bcrypt", "basic_auth_users:\n  alice: $1$salt$hash\n",
       "web.yml: basic_auth_users.alice: not a bcrypt hash"},
      {"unreadable certificate",
       "tls_server_config:\n  cert_file: /nonexistent.pem\n  key_file: /x\n",
       "web.yml: tls_server_config.cert_file /nonexistent.pem: "},
      {"a client CA that is no certificate",
       "tls_server_config:\n  cert_file: " + certs.file("server.pem") + "\n  key_file: " +
           certs.file("server.key") + "\n  client_ca_file: " + certs.file("server.key") + "\n",
       "web.yml: tls_server_config.client_ca_file "},
  };
  for (const auto& c : cases) {
    dir.write("web.yml", c.text);
    e2e::RunResult r = e2e::run({e2e::bin("kavgate"), "--any-target", "--web.listen-address",
                                 "127.0.0.1:" + std::to_string(e2e::free_port()),
                                 "--web.config.file", dir.file("web.yml")});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Users without TLS, and two listen addresses serving the same gateway.
TEST(GatewayWebConfig, UsersOverPlainHttpOnEveryAddress) {
  e2e::TempDir dir;
  dir.write("web.yml", gw::web_config(nullptr, false, {{"alice", gw::kAliceHash}}));
  int second = e2e::free_port();
  gw::Gateway gate(
      gw::GatewayOptions{"",
                         {"--any-target", "--web.config.file", dir.file("web.yml"),
                          "--web.listen-address", "127.0.0.1:" + std::to_string(second)}});
  ASSERT_TRUE(gate.up()) << gate.proc().err();
  ASSERT_TRUE(e2e::wait_for_port(second));
  for (int port : {gate.port(), second}) {
    gw::Reply anonymous = gw::http_get(port, "/metrics");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.headers["www-authenticate"], "Basic realm=\"kavgate\"");
    // alice:secret
    EXPECT_EQ(gw::http_get(port, "/metrics", {{"Authorization", "Basic YWxpY2U6c2VjcmV0"}}).status,
              200);
  }
}

}  // namespace
