// The real monitoring programs behind kavgate for the end-to-end tests: Debian's prometheus and
// prometheus-alertmanager on free ports with their data in temporary directories, run from
// the shipped examples (packaging/prometheus/) pointed at the test's files and ports, and a
// webhook receiver in the test process that keeps every notification Alertmanager sends.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway_support.h"

namespace gw {

using json = nlohmann::json;

// Replaces the one occurrence of `from` in text; false when there is none (the example changed).
inline bool replace_once(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

inline std::string url_encode(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

inline std::string shipped(const std::string& name) {
  return e2e::read_file(e2e::source_dir() + "/packaging/prometheus/" + name);
}

// Prometheus with a configuration text, evaluating its rules every second.
class Prometheus {
 public:
  explicit Prometheus(const std::string& config, const std::vector<std::string>& more = {})
      : port_(e2e::free_port()) {
    program_ = program("prometheus");
    if (program_.empty()) return;
    dir_.write("prometheus.yml", config);
    std::vector<std::string> argv = {program_, "--config.file=" + dir_.file("prometheus.yml"),
                                     "--storage.tsdb.path=" + dir_.file("data"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                     "--log.level=warn"};
    argv.insert(argv.end(), more.begin(), more.end());
    proc_ = std::make_unique<e2e::Process>(argv);
    up_ = e2e::wait_for_port(port_, 30000);
  }
  bool installed() const { return !program_.empty(); }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string err() const { return proc_ ? proc_->err() : ""; }
  // The result of an instant query; empty on any failure.
  json query(const std::string& q) const {
    Reply r = http_get(port_, "/api/v1/query?query=" + url_encode(q));
    json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || j["status"] != "success") return json::array();
    return j["data"]["result"];
  }
  json api(const std::string& path) const {
    json j = json::parse(http_get(port_, path).body, nullptr, false);
    return j.is_discarded() ? json::object() : j;
  }

 private:
  e2e::TempDir dir_;
  int port_;
  std::string program_;
  std::unique_ptr<e2e::Process> proc_;
  bool up_ = false;
};

// An HTTP server in the test process that answers every POST with 200 and keeps its body as
// JSON: Alertmanager's webhook notifications.
class Webhook {
 public:
  Webhook() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~Webhook() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/alerts"; }
  // Every alert of every notification so far, each with the notification's status kept in
  // the alert's own "status".
  std::vector<json> alerts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::string in;
      char buf[8192];
      size_t need = std::string::npos;
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 10000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
        size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos && need == std::string::npos) {
          std::string lower = in.substr(0, head);
          for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
          size_t cl = lower.find("content-length:");
          need = head + 4 + (cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15)));
        }
        if (need != std::string::npos && in.size() >= need) break;
      }
      size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        json j = json::parse(in.substr(head + 4), nullptr, false);
        if (!j.is_discarded() && j.contains("alerts")) {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const json& a : j["alerts"]) alerts_.push_back(a);
        }
      }
      const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<json> alerts_;
};

// Alertmanager from the shipped example, notifying webhook at once (group_wait and
// group_interval 1 s).
class Alertmanager {
 public:
  explicit Alertmanager(const Webhook& webhook) : port_(e2e::free_port()) {
    program_ = program("prometheus-alertmanager");
    if (program_.empty()) return;
    std::string config = shipped("alertmanager.yml");
    ok_ = replace_once(config, "http://127.0.0.1:5001/alerts", webhook.url()) &&
          replace_once(config, "group_wait: 30s", "group_wait: 1s") &&
          replace_once(config, "group_interval: 5m", "group_interval: 1s");
    dir_.write("alertmanager.yml", config);
    proc_ = std::make_unique<e2e::Process>(
        std::vector<std::string>{program_, "--config.file=" + dir_.file("alertmanager.yml"),
                                 "--storage.path=" + dir_.file("data"),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--cluster.listen-address=", "--log.level=warn"});
    up_ = ok_ && e2e::wait_for_port(port_, 30000);
  }
  bool installed() const { return !program_.empty(); }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string err() const { return proc_ ? proc_->err() : ""; }
  // The alerts it holds (API v2), suppressed ones included.
  json alerts() const {
    json j = json::parse(http_get(port_, "/api/v2/alerts").body, nullptr, false);
    return j.is_discarded() ? json::array() : j;
  }

 private:
  e2e::TempDir dir_;
  int port_;
  std::string program_;
  std::unique_ptr<e2e::Process> proc_;
  bool ok_ = false;
  bool up_ = false;
};

// The shipped scrape configuration pointed at this kavgate, targets file and Alertmanager,
// scraping and evaluating every second, with its rules from rules_file.
inline std::string scrape_config(const Gateway& gate, const std::string& rules_file,
                                 int alertmanager_port, std::string* missing) {
  std::string c = shipped("prometheus.yml");
  const std::pair<std::string, std::string> edits[] = {
      {"scrape_interval: 15s", "scrape_interval: 1s"},
      {"scrape_timeout: 10s", "scrape_timeout: 1s"},
      {"evaluation_interval: 15s", "evaluation_interval: 1s"},
      {"- kavon-alerts.yml", "- " + rules_file},
      {"/etc/kavgate/targets.json", gate.targets_path()},
      {"replacement: 127.0.0.1:9678", "replacement: " + gate.address()},
      {"targets: [127.0.0.1:9678]", "targets: [" + gate.address() + "]"},
      {"targets: [127.0.0.1:9093]",
       "targets: [127.0.0.1:" + std::to_string(alertmanager_port) + "]"},
  };
  for (const auto& [from, to] : edits)
    if (!replace_once(c, from, to)) *missing += from + "; ";
  return c;
}

}  // namespace gw
