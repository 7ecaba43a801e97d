// kavgate for the end-to-end tests: the real program on a free port with a targets file in
// its own temporary directory, plain HTTP/1.0 requests to it, and a reader of the text
// exposition format that the tests compare series by series.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

namespace gw {

// The full path of a program on PATH ("" when there is none).
inline std::string program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    std::string p = d + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

struct Reply {
  int status = 0;                              // 0: no HTTP answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One GET on its own connection: HTTP/1.0, so the server closes after the answer.
inline Reply http_get(int port, const std::string& path,
                      const std::map<std::string, std::string>& headers = {},
                      int timeout_ms = 30000) {
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  std::string raw = e2e::request(port, req, timeout_ms);
  Reply r;
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

// A sample of the text format: the name, its labels and the value text.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  std::string value;
};

// Reads the samples of a text exposition (comments skipped); label values unescaped.
inline std::vector<Sample> parse_samples(const std::string& text) {
  std::vector<Sample> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    Sample s;
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') s.name += line[i++];
    if (i < line.size() && line[i] == '{') {
      i++;
      while (i < line.size() && line[i] != '}') {
        std::string name, value;
        while (i < line.size() && line[i] != '=') name += line[i++];
        i += 2;  // ="
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            value += e == 'n' ? '\n' : e;
          } else {
            value += line[i];
          }
          i++;
        }
        i++;  // closing quote
        if (i < line.size() && line[i] == ',') i++;
        s.labels[name] = value;
      }
      i++;  // }
    }
    s.value = line.substr(line.find_first_not_of(' ', i));
    out.push_back(s);
  }
  return out;
}

// What a probe's answer says of the probe itself: kavon_up and the failure's reason ("" when
// none is given).
struct ProbeVerdict {
  std::string up;
  std::string reason;
};
inline ProbeVerdict verdict(const std::string& body);

// The samples of one family, by their label sets.
inline std::map<std::map<std::string, std::string>, std::string> family(
    const std::vector<Sample>& samples, const std::string& name) {
  std::map<std::map<std::string, std::string>, std::string> out;
  for (const Sample& s : samples)
    if (s.name == name) out[s.labels] = s.value;
  return out;
}

inline ProbeVerdict verdict(const std::string& body) {
  ProbeVerdict v;
  for (const Sample& s : parse_samples(body)) {
    if (s.name == "kavon_up") v.up = s.value;
    if (s.name == "kavon_probe_failure_info" && s.labels.count("reason"))
      v.reason = s.labels.at("reason");
  }
  return v;
}

struct GatewayOptions {
  std::string targets_json;  // written to targets.json and given with --targets; "" none
  std::vector<std::string> args;
};

// kavgate on a free port, its targets file in its own directory.
class Gateway {
 public:
  explicit Gateway(const GatewayOptions& o = {}) : port_(e2e::free_port()) {
    std::vector<std::string> argv = {e2e::bin("kavgate"), "--web.listen-address",
                                     "127.0.0.1:" + std::to_string(port_)};
    if (!o.targets_json.empty()) {
      write_targets(o.targets_json);
      argv.insert(argv.end(), {"--targets", targets_path()});
    }
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    proc_ = std::make_unique<e2e::Process>(argv);
    up_ = e2e::wait_for_port(port_);
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string targets_path() const { return dir_.file("targets.json"); }
  // Written beside and renamed, as configuration tools do.
  void write_targets(const std::string& json) {
    dir_.write("targets.json.new", json);
    std::rename(dir_.file("targets.json.new").c_str(), targets_path().c_str());
  }
  e2e::Process& proc() { return *proc_; }
  Reply get(const std::string& path, const std::map<std::string, std::string>& headers = {}) {
    return http_get(port_, path, headers);
  }
  Reply probe(const std::string& target) { return get("/probe?target=" + target); }

 private:
  e2e::TempDir dir_;
  int port_;
  std::unique_ptr<e2e::Process> proc_;
  bool up_ = false;
};

// bcrypt hashes (cost 5) of "secret" and "hunter2", for web configuration files.
inline constexpr const char* kAliceHash =
    "$2y$05$abcdefghijklmnopqrstuuOQiyCxlgf/oeuTqixKmWdcYUh4Hjl0a";
inline constexpr const char* kBobHash =
    "$2b$05$ABCDEFGHIJKLMNOPQRSTUug9EJi7O5Rz32D/n75peBLa/jSnjeWsu";

// A test CA with a server certificate for 127.0.0.1 and a client certificate it signed, and
// a stranger's client certificate it did not; made by the openssl program in a directory of
// their own. Files: ca.pem, server.pem, server.key, client.pem, client.key, stranger.pem,
// stranger.key.
class Certificates {
 public:
  Certificates() {
    const std::string openssl = program("openssl");
    if (openssl.empty()) return;
    auto ok = [&](std::vector<std::string> args) {
      args.insert(args.begin(), openssl);
      e2e::RunResult r = e2e::run(args);
      if (r.status != 0) error_ += r.err;
      return r.status == 0;
    };
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](const std::string& name, const std::string& subject, bool self_signed) {
      std::vector<std::string> a = {"req"};
      if (self_signed) a.insert(a.end(), {"-x509", "-days", "2"});
      a.insert(a.end(), ec.begin(), ec.end());
      a.insert(a.end(), {"-keyout", file(name + ".key"), "-out",
                         file(name + (self_signed ? ".pem" : ".csr")), "-subj", subject});
      return ok(a);
    };
    auto sign = [&](const std::string& name, const std::string& ext) {
      dir_.write(name + ".ext", ext);
      return ok({"x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.pem"), "-CAkey",
                 file("ca.key"), "-CAcreateserial", "-days", "2", "-out", file(name + ".pem"),
                 "-extfile", file(name + ".ext")});
    };
    made_ = req("ca", "/CN=kavon test CA", true) && req("server", "/CN=127.0.0.1", false) &&
            sign("server", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") &&
            req("client", "/CN=prometheus", false) &&
            sign("client", "extendedKeyUsage=clientAuth\n") &&
            req("stranger", "/CN=stranger", true);
  }
  // Empty when all were made; else why not (or that openssl is not installed).
  std::string error() const {
    return made_ ? "" : error_.empty() ? "openssl is not installed" : error_;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  e2e::TempDir dir_;
  bool made_ = false;
  std::string error_;
};

// A web configuration file's text: TLS with these certificates (client certificates verified
// against the CA when verify_clients), and users.
inline std::string web_config(const Certificates* tls, bool verify_clients,
                              const std::vector<std::pair<std::string, std::string>>& users) {
  std::string out;
  if (tls) {
    out += "tls_server_config:\n  cert_file: " + tls->file("server.pem") +
           "\n  key_file: " + tls->file("server.key") + "\n";
    if (verify_clients)
      out += "  client_ca_file: " + tls->file("ca.pem") +
             "\n  client_auth_type: RequireAndVerifyClientCert\n";
  }
  if (!users.empty()) out += "basic_auth_users:\n";
  for (const auto& [name, hash] : users) out += "  " + name + ": '" + hash + "'\n";
  return out;
}

// One curl request: the HTTP status (0 when there was no HTTP answer), the body, and curl's
// exit status and message.
struct CurlReply {
  int status = 0;
  std::string body;
  int exit = 0;
  std::string err;
};
inline CurlReply curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("curl"), "-sS", "--max-time", "30", "-w",
                                   "\n%{http_code}"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::RunResult r = e2e::run(argv, {}, 60000);
  CurlReply c;
  c.exit = r.status;
  c.err = r.err;
  size_t nl = r.out.rfind('\n');
  if (nl != std::string::npos) {
    c.body = r.out.substr(0, nl);
    c.status = std::atoi(r.out.c_str() + nl + 1);
  }
  return c;
}

// A file_sd targets file of single-target groups: {address, name}.
inline std::string targets_file(const std::vector<std::pair<std::string, std::string>>& t) {
  std::string out = "[";
  for (size_t i = 0; i < t.size(); i++) {
    if (i) out += ",";
    out +=
        "{\"targets\": [\"" + t[i].first + "\"], \"labels\": {\"name\": \"" + t[i].second + "\"}}";
  }
  return out + "]";
}

}  // namespace gw
