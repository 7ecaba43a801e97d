// The web configuration's reading and checks, and the users' passwords (the TLS files are
// tried against real certificates by tests/gateway_tls_test.cc).
#include "gateway/webconfig.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace kavgate {
namespace {

// bcrypt hashes of "secret" and "hunter2" at cost 5.
constexpr const char* kAliceHash = "$2y$05$abcdefghijklmnopqrstuuOQiyCxlgf/oeuTqixKmWdcYUh4Hjl0a";
constexpr const char* kBobHash = "$2b$05$ABCDEFGHIJKLMNOPQRSTUug9EJi7O5Rz32D/n75peBLa/jSnjeWsu";

std::string basic(const std::string& credentials) {
  std::string out(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(credentials.data()),
                          int(credentials.size()));
  out.resize(size_t(n));
  return "Basic " + out;
}

TEST(WebConfig, EmptyFileAndUsers) {
  std::string error;
  auto empty = parse_web_config("", "", &error);
  ASSERT_TRUE(empty) << error;
  EXPECT_FALSE(empty->tls);
  EXPECT_TRUE(empty->users.empty());

  auto c = parse_web_config(
      std::string("basic_auth_users:\n  alice: ") + kAliceHash + "\n  bob: '" + kBobHash + "'\n",
      "", &error);
  ASSERT_TRUE(c) << error;
  EXPECT_FALSE(c->tls);
  EXPECT_EQ(c->users.size(), 2u);
  EXPECT_EQ(c->users.at("alice"), kAliceHash);
}

TEST(WebConfig, RefusalsNameThePartAtFault) {
  struct {
    std::string yaml;
    const char* error;  // the start of the message
  } cases[] = {
      {"tls_server_config: [", "not YAML: "},
      {"- a\n- b\n", "expected a mapping of tls_server_config and basic_auth_users"},
      {"listen: x\n", "unknown key listen"},
      {"rate_limit: {burst: 1}\n", "rate_limit is not supported by kavgate"},
      {"http_server_config: {http2: false}\n", "http_server_config is not supported by kavgate"},
      {"basic_auth_users: [alice]\n", "basic_auth_users: expected a mapping"},
      {"basic_auth_users: {alice: secret}\n", "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users: {alice: $1$abc$def}\n", "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users: {alice: $2y$05$short}\n", "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users: {alice: [x]}\n", "basic_auth_users.alice: expected a string"},
      {"tls_server_config: x\n", "tls_server_config: expected a mapping"},
      {"tls_server_config: {cert_file: a.pem}\n", "tls_server_config needs cert_file and key_file"},
      {"tls_server_config: {cert_file: a, key_file: b, min_version: TLS9}\n",
       "tls_server_config.min_version: TLS9 is none of TLS10, TLS11, TLS12, TLS13"},
      {"tls_server_config: {cert_file: a, key_file: b, client_auth_type: Always}\n",
       "tls_server_config.client_auth_type: Always is none of NoClientCert"},
      {"tls_server_config: {cert_file: a, key_file: b, client_auth_type: "
       "RequireAndVerifyClientCert}\n",
       "tls_server_config.client_auth_type verifies client certificates but no client_ca_file"},
      {"tls_server_config: {cert_file: a, key_file: b, client_ca_file: c, client_auth_type: "
       "NoClientCert}\n",
       "tls_server_config.client_ca_file is given but client_auth_type does not verify"},
      {"tls_server_config: {cert_file: a, key_file: b, min_version: TLS13, max_version: TLS12}\n",
       "tls_server_config.max_version is below min_version"},
      {"tls_server_config: {cert: x, key: y}\n",
       "tls_server_config.cert is not supported by kavgate"},
      {"tls_server_config: {cert_file: a, key_file: b, cipher_suites: [x]}\n",
       "tls_server_config.cipher_suites is not supported by kavgate"},
      {"tls_server_config: {cert_file: a, key_file: b, colour: blue}\n",
       "unknown key tls_server_config.colour"},
      {"tls_server_config: {cert_file: /nonexistent/a.pem, key_file: /nonexistent/a.key}\n",
       "tls_server_config.cert_file /nonexistent/a.pem: "},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_web_config(c.yaml, "", &error)) << c.yaml;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.yaml << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(load_web_config("/nonexistent/web.yml", &error));
  EXPECT_EQ(error, "cannot be read");
}

TEST(WebConfig, PasswordsAndAuthorizationHeaders) {
  BasicAuth auth({{"alice", kAliceHash}, {"bob", kBobHash}});
  struct {
    std::string header;
    bool allowed;
  } cases[] = {
      {basic("alice:secret"), true},
      {basic("alice:secret"), true},  // the second time from the remembered digest
      {basic("bob:hunter2"), true},
      {basic("alice:hunter2"), false},
      {basic("alice:secret "), false},
      {basic("carol:secret"), false},
      {basic("alice"), false},
      {basic(":secret"), false},
      {"Basic !!!!", false},
      {"Basic YWxpY2U6c2VjcmV0", true},     // alice:secret, 12 bytes: no padding
      {"Basic YWxpY2U6c2VjcmV0MQ", false},  // unpadded
      {"Bearer " + basic("alice:secret").substr(6), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth.allows(c.header), c.allowed) << c.header;
  EXPECT_TRUE(BasicAuth({}).empty());
  EXPECT_FALSE(BasicAuth({}).check("alice", "secret"));
  EXPECT_TRUE(is_bcrypt_hash(kAliceHash));
  EXPECT_FALSE(is_bcrypt_hash("$6$salt$hash"));
}

// What can be told without a bcrypt check: a password already found right, and a header that
// names no user and password; the rest needs the check.
TEST(WebConfig, KnownWithoutABcryptCheck) {
  BasicAuth auth({{"alice", kAliceHash}, {"bob", kBobHash}});
  EXPECT_EQ(auth.known(basic("alice:secret")), std::nullopt);
  EXPECT_EQ(auth.known(basic("carol:secret")), std::nullopt);  // as long as a known name's
  EXPECT_EQ(auth.known(""), false);
  EXPECT_EQ(auth.known("Basic !!!!"), false);
  EXPECT_EQ(auth.known(basic("alice")), false);
  ASSERT_TRUE(auth.allows(basic("alice:secret")));
  EXPECT_EQ(auth.known(basic("alice:secret")), true);
  EXPECT_EQ(auth.known(basic("alice:secret2")), std::nullopt);
  EXPECT_EQ(auth.known(basic("bob:hunter2")), std::nullopt);
  EXPECT_EQ(BasicAuth({}).known(basic("alice:secret")), false);
}

}  // namespace
}  // namespace kavgate
