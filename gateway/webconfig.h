// The web configuration file (--web.config.file), in the exporter-toolkit's format that
// Prometheus' own exporters read: tls_server_config (certificate, key, client CA, client
// auth type, TLS versions) and basic_auth_users (bcrypt hashes). A file is read and checked
// whole (YAML, keys, certificates that load and match their key, hashes that are bcrypt)
// before it replaces the one in use, so a bad file never takes effect.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kavgate {

// client_auth_type, as Go's crypto/tls names its policies.
enum class ClientAuth { none, request, require_any, verify_if_given, require_and_verify };

struct TlsSettings {
  std::string cert_file, key_file, client_ca_file;
  ClientAuth client_auth = ClientAuth::none;
  int min_version = TLS1_2_VERSION;
  int max_version = 0;  // 0: the newest
};

struct WebConfig {
  std::optional<TlsSettings> tls;
  std::shared_ptr<SSL_CTX> ssl;              // built from tls
  std::map<std::string, std::string> users;  // name: bcrypt hash
};

// Reads path; nullopt with *error (one line, naming the file's part at fault) otherwise.
std::optional<WebConfig> load_web_config(const std::string& path, std::string* error);
// The same from YAML text, its files relative to dir ("" the working directory).
std::optional<WebConfig> parse_web_config(std::string_view yaml, const std::string& dir,
                                          std::string* error);

// Whether a stored hash is a bcrypt hash that crypt(3) takes.
bool is_bcrypt_hash(const std::string& hash);

// The users of a configuration, with the passwords already found right remembered (by a
// digest, never in the clear), as bcrypt costs tens of milliseconds a check by design.
class BasicAuth {
 public:
  explicit BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {}
  bool empty() const { return users_.empty(); }
  // Whether an Authorization header value ("Basic BASE64") names a user with its password.
  bool allows(std::string_view authorization) const;
  // The answer allows would give when it costs no bcrypt check: true for a password already
  // found right, false for a header that names no user and password; nullopt otherwise.
  std::optional<bool> known(std::string_view authorization) const;
  bool check(const std::string& user, const std::string& password) const;

 private:
  static constexpr size_t kMaxRemembered = 1024;
  std::map<std::string, std::string> users_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> remembered_;

  // The remembered digest of a user's password under its hash.
  std::string digest(const std::string& user, const std::string& password,
                     const std::string& hash) const;
  // Splits "Basic BASE64" into user and password; false when it is not that.
  static bool split(std::string_view authorization, std::string* user, std::string* password);
};

// Sets an SSL_CTX's callback that gives each new TLS connection the context and client
// policy of *current at the moment the client's hello arrives, so a reload applies to the
// next connection without a restart.
using CurrentTls = std::function<std::shared_ptr<const WebConfig>()>;
void install_tls_switch(SSL_CTX* base, CurrentTls* current);

}  // namespace kavgate
