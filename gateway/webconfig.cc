// The web configuration: YAML through yaml-cpp, TLS contexts through OpenSSL, bcrypt through
// libcrypt's crypt_r.
#include "gateway/webconfig.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

namespace kavgate {

namespace {

constexpr std::pair<std::string_view, ClientAuth> kClientAuthTypes[] = {
    {"NoClientCert", ClientAuth::none},
    {"RequestClientCert", ClientAuth::request},
    {"RequireAnyClientCert", ClientAuth::require_any},
    {"VerifyClientCertIfGiven", ClientAuth::verify_if_given},
    {"RequireAndVerifyClientCert", ClientAuth::require_and_verify},
};

constexpr std::pair<std::string_view, int> kTlsVersions[] = {
    {"TLS10", TLS1_VERSION},
    {"TLS11", TLS1_1_VERSION},
    {"TLS12", TLS1_2_VERSION},
    {"TLS13", TLS1_3_VERSION},
};

// Keys of the format that kavgate does not implement: refused by name rather than ignored,
// so nobody believes a setting holds that does not.
constexpr std::string_view kUnsupportedTlsKeys[] = {
    "cert",
    "key",
    "cipher_suites",
    "curve_preferences",
    "prefer_server_cipher_suites",
    "client_allowed_sans",
};
constexpr std::string_view kUnsupportedTopKeys[] = {"http_server_config", "rate_limit"};

constexpr std::string_view kBcryptPrefixes[] = {"$2y$", "$2b$", "$2a$"};

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string crypt_text(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
  return out ? out : "";
}

bool in(std::string_view key, std::span<const std::string_view> keys) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// A scalar string under key; false with *error when it is something else.
bool scalar(const YAML::Node& node, const std::string& where, std::string* out,
            std::string* error) {
  if (!node.IsScalar()) {
    *error = where + ": expected a string";
    return false;
  }
  *out = node.as<std::string>();
  return true;
}

std::string relative_to(const std::string& dir, const std::string& file) {
  if (dir.empty() || file.empty() || file[0] == '/') return file;
  return dir + "/" + file;
}

bool parse_tls(const YAML::Node& node, const std::string& dir, TlsSettings* t, std::string* error) {
  if (!node.IsMap()) {
    *error = "tls_server_config: expected a mapping";
    return false;
  }
  bool auth_given = false;
  for (const auto& kv : node) {
    std::string key = kv.first.as<std::string>(), value, where = "tls_server_config." + key;
    if (in(key, kUnsupportedTlsKeys)) {
      *error = where + " is not supported by kavgate";
      return false;
    }
    if (!scalar(kv.second, where, &value, error)) return false;
    if (key == "cert_file") {
      t->cert_file = relative_to(dir, value);
    } else if (key == "key_file") {
      t->key_file = relative_to(dir, value);
    } else if (key == "client_ca_file") {
      t->client_ca_file = relative_to(dir, value);
    } else if (key == "client_auth_type") {
      auto it = std::find_if(std::begin(kClientAuthTypes), std::end(kClientAuthTypes),
                             [&](const auto& p) { return p.first == value; });
      if (it == std::end(kClientAuthTypes)) {
        *error = where + ": " + value +
                 " is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                 "VerifyClientCertIfGiven, RequireAndVerifyClientCert";
        return false;
      }
      t->client_auth = it->second;
      auth_given = true;
    } else if (key == "min_version" || key == "max_version") {
      auto it = std::find_if(std::begin(kTlsVersions), std::end(kTlsVersions),
                             [&](const auto& p) { return p.first == value; });
      if (it == std::end(kTlsVersions)) {
        *error = where + ": " + value + " is none of TLS10, TLS11, TLS12, TLS13";
        return false;
      }
      (key == "min_version" ? t->min_version : t->max_version) = it->second;
    } else {
      *error = "unknown key " + where;
      return false;
    }
  }
  if (t->cert_file.empty() || t->key_file.empty()) {
    *error = "tls_server_config needs cert_file and key_file";
    return false;
  }
  // A client CA alone asks for verified client certificates: the one policy that checks them.
  if (!auth_given && !t->client_ca_file.empty()) t->client_auth = ClientAuth::require_and_verify;
  bool verifies = t->client_auth == ClientAuth::verify_if_given ||
                  t->client_auth == ClientAuth::require_and_verify;
  if (verifies && t->client_ca_file.empty()) {
    *error =
        "tls_server_config.client_auth_type verifies client certificates but no client_ca_file is "
        "given";
    return false;
  }
  if (!t->client_ca_file.empty() && !verifies) {
    *error =
        "tls_server_config.client_ca_file is given but client_auth_type does not verify client "
        "certificates";
    return false;
  }
  if (t->max_version && t->max_version < t->min_version) {
    *error = "tls_server_config.max_version is below min_version";
    return false;
  }
  return true;
}

std::shared_ptr<SSL_CTX> make_context(const TlsSettings& t, std::string* error) {
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) {
    *error = "TLS: " + openssl_error();
    return nullptr;
  }
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), t.cert_file.c_str()) != 1) {
    *error = "tls_server_config.cert_file " + t.cert_file + ": " + openssl_error();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), t.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "tls_server_config.key_file " + t.key_file + ": " + openssl_error();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    *error = "tls_server_config.key_file " + t.key_file + " is not the key of " + t.cert_file;
    return nullptr;
  }
  if (!t.client_ca_file.empty()) {
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(t.client_ca_file.c_str());
    if (!names ||
        SSL_CTX_load_verify_locations(ctx.get(), t.client_ca_file.c_str(), nullptr) != 1) {
      if (names) sk_X509_NAME_pop_free(names, X509_NAME_free);
      *error = "tls_server_config.client_ca_file " + t.client_ca_file + ": " + openssl_error();
      return nullptr;
    }
    SSL_CTX_set_client_CA_list(ctx.get(), names);
  }
  SSL_CTX_set_min_proto_version(ctx.get(), t.min_version);
  SSL_CTX_set_max_proto_version(ctx.get(), t.max_version);
  return ctx;
}

int accept_any_certificate(int, X509_STORE_CTX*) {
  return 1;
}

int verify_mode(ClientAuth a) {
  switch (a) {
    case ClientAuth::none:
      return SSL_VERIFY_NONE;
    case ClientAuth::request:
    case ClientAuth::verify_if_given:
      return SSL_VERIFY_PEER;
    case ClientAuth::require_any:
    case ClientAuth::require_and_verify:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  return SSL_VERIFY_NONE;
}

int on_client_hello(SSL* ssl, int* alert, void* arg) {
  std::shared_ptr<const WebConfig> c = (*static_cast<CurrentTls*>(arg))();
  if (!c || !c->ssl || !c->tls) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  SSL_set_SSL_CTX(ssl, c->ssl.get());
  bool checks = c->tls->client_auth == ClientAuth::verify_if_given ||
                c->tls->client_auth == ClientAuth::require_and_verify;
  SSL_set_verify(ssl, verify_mode(c->tls->client_auth), checks ? nullptr : accept_any_certificate);
  SSL_set_min_proto_version(ssl, c->tls->min_version);
  SSL_set_max_proto_version(ssl, c->tls->max_version);
  return SSL_CLIENT_HELLO_SUCCESS;
}

bool base64_decode(std::string_view in, std::string* out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  std::string buf(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  if (n < 0) return false;
  size_t pad = in.back() == '=' ? (in[in.size() - 2] == '=' ? 2 : 1) : 0;
  buf.resize(size_t(n) - pad);
  *out = std::move(buf);
  return true;
}

}  // namespace

bool is_bcrypt_hash(const std::string& hash) {
  bool prefixed = false;
  for (std::string_view p : kBcryptPrefixes) prefixed |= hash.rfind(p, 0) == 0;
  if (!prefixed) return false;
  // crypt_r takes the hash as its setting; a malformed one gives a failure token ("*0").
  std::string out = crypt_text("", hash);
  return !out.empty() && out[0] != '*';
}

std::optional<WebConfig> parse_web_config(std::string_view yaml, const std::string& dir,
                                          std::string* error) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    *error = std::string("not YAML: ") + e.what();
    return std::nullopt;
  }
  WebConfig c;
  if (root.IsNull()) return c;  // an empty file: plain HTTP, no users
  if (!root.IsMap()) {
    *error = "expected a mapping of tls_server_config and basic_auth_users";
    return std::nullopt;
  }
  try {
    for (const auto& kv : root) {
      std::string key = kv.first.as<std::string>();
      if (key == "tls_server_config") {
        if (kv.second.IsNull()) continue;
        TlsSettings t;
        if (!parse_tls(kv.second, dir, &t, error)) return std::nullopt;
        c.tls = t;
      } else if (key == "basic_auth_users") {
        if (kv.second.IsNull()) continue;
        if (!kv.second.IsMap()) {
          *error = "basic_auth_users: expected a mapping of user names to bcrypt hashes";
          return std::nullopt;
        }
        for (const auto& u : kv.second) {
          std::string name = u.first.as<std::string>(), hash;
          if (!scalar(u.second, "basic_auth_users." + name, &hash, error)) return std::nullopt;
          if (!is_bcrypt_hash(hash)) {
            *error = "basic_auth_users." + name + ": not a bcrypt hash ($2y$, $2b$ or $2a$)";
            return std::nullopt;
          }
          c.users[name] = hash;
        }
      } else if (in(key, kUnsupportedTopKeys)) {
        *error = key + " is not supported by kavgate";
        return std::nullopt;
      } else {
        *error = "unknown key " + key;
        return std::nullopt;
      }
    }
  } catch (const YAML::Exception& e) {
    *error = std::string("not YAML: ") + e.what();
    return std::nullopt;
  }
  if (c.tls && !(c.ssl = make_context(*c.tls, error))) return std::nullopt;
  return c;
}

std::optional<WebConfig> load_web_config(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  return parse_web_config(text.str(), slash == std::string::npos ? "" : path.substr(0, slash),
                          error);
}

std::string BasicAuth::digest(const std::string& user, const std::string& password,
                              const std::string& hash) const {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string material = user + '\0' + password + '\0' + hash;
  EVP_Digest(material.data(), material.size(), d, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), length);
}

bool BasicAuth::check(const std::string& user, const std::string& password) const {
  if (users_.empty()) return false;
  auto it = users_.find(user);
  // An unknown user costs one bcrypt check as well, so the time does not tell names apart.
  const std::string& hash = it != users_.end() ? it->second : users_.begin()->second;
  std::string key = digest(user, password, hash);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (it != users_.end() && remembered_.count(key)) return true;
  }
  std::string out = crypt_text(password, hash);
  bool ok = it != users_.end() && out.size() == hash.size() &&
            CRYPTO_memcmp(out.data(), hash.data(), hash.size()) == 0;
  if (ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (remembered_.size() >= kMaxRemembered) remembered_.clear();
    remembered_.insert(key);
  }
  return ok;
}

bool BasicAuth::split(std::string_view authorization, std::string* user, std::string* password) {
  constexpr std::string_view kBasic = "Basic ";
  if (authorization.substr(0, kBasic.size()) != kBasic) return false;
  std::string decoded;
  if (!base64_decode(authorization.substr(kBasic.size()), &decoded)) return false;
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

bool BasicAuth::allows(std::string_view authorization) const {
  std::string user, password;
  return split(authorization, &user, &password) && check(user, password);
}

std::optional<bool> BasicAuth::known(std::string_view authorization) const {
  std::string user, password;
  if (users_.empty() || !split(authorization, &user, &password)) return false;
  auto it = users_.find(user);
  if (it == users_.end()) return std::nullopt;
  std::string key = digest(user, password, it->second);
  std::lock_guard<std::mutex> lock(mutex_);
  if (remembered_.count(key)) return true;
  return std::nullopt;
}

void install_tls_switch(SSL_CTX* base, CurrentTls* current) {
  SSL_CTX_set_client_hello_cb(base, on_client_hello, current);
}

}  // namespace kavgate
