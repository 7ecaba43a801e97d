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
    if (s.name == "kavon_probe_failure_info" && s.labels.count("reason")) v.reason = s.labels.at("reason");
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
