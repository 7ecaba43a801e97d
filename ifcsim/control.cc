// Control commands of ifcsim: one text line in, one line out, one row per command in the
// table below. They look at the simulator (owners, counters, the messages sent), set faults
// on answers and registrations, send driver messages to the owners, and read or change the
// topology; a command that fails answers "error: ..." and changes nothing.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"
#include "ifcsim/json_text.h"
#include "ifcsim/server.h"

namespace ifcsim {
namespace {

using args_t = std::vector<std::string>;
using ctl_fn = std::string (*)(sim_server& s, const args_t& a, const std::string& rest);

struct ctl_command {
  const char* name;
  int min_args, max_args;  // words after the command name; max -1: any
  ctl_fn fn;
  const char* usage;
};

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; i++) s[2 * i] = d[p[i] >> 4], s[2 * i + 1] = d[p[i] & 15];
  return s;
}

bool parse_u32(const std::string& t, uint32_t* out) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(t.c_str(), &end, 0);
  if (*end || errno || v > 0xFFFFFFFFull || t[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

bool parse_int(const std::string& t, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end || errno || v < -1 || v > 1000000000) return false;
  *out = int(v);
  return true;
}

// A message given by catalogue name (request or answer) or by number: the request number.
bool parse_msg(const std::string& t, uint32_t* out) {
  if (const fm_msg_def* m = fm_find_name(t)) {
    *out = m->request ? m->request : m->answer;
    return true;
  }
  if (!parse_u32(t, out)) return false;
  if (const fm_msg_def* m = fm_find(*out))
    if (m->request) *out = m->request;
  return true;
}

// How often a fault applies: a count, or "always".
bool parse_count(const args_t& a, size_t i, int* out) {
  if (a.size() <= i) {
    *out = 1;
    return true;
  }
  if (a[i] == "always") {
    *out = -1;
    return true;
  }
  return parse_int(a[i], out) && *out > 0;
}

bool parse_hex(const std::string& t, std::vector<uint8_t>* out) {
  if (t.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < t.size(); i += 2) {
    unsigned v;
    if (std::sscanf(t.substr(i, 2).c_str(), "%2x", &v) != 1 || !std::isxdigit(t[i]) ||
        !std::isxdigit(t[i + 1]))
      return false;
    out->push_back(uint8_t(v));
  }
  return true;
}

std::string err(const std::string& why) {
  return "error: " + why;
}

void to_all(sim_server& s, uint32_t num, const std::vector<uint8_t>& data, bool short_report) {
  s.deliver_to_all(num, data, short_report);
}

std::string fault_cmd(std::map<uint32_t, sim_fault>& m, const args_t& a, bool with_ms) {
  uint32_t num;
  if (!parse_msg(a[0], &num)) return err("unknown message " + a[0]);
  int ms = 0, count;
  size_t at = 1;
  if (with_ms && !parse_int(a[at++], &ms)) return err("bad milliseconds " + a[1]);
  if (!parse_count(a, at, &count)) return err("bad count");
  m[num] = {count, ms};
  return "ok";
}

std::string c_ping(sim_server&, const args_t&, const std::string&) {
  return "pong";
}

std::string c_summary(sim_server& s, const args_t&, const std::string&) {
  size_t rn = 0, rp = 0, luns = 0;
  std::string names;
  for (const sim_adapter& a : s.topo.adapters) {
    names += (names.empty() ? "" : ",") + a.name;
    rn += a.node.remote_nodes.size();
    for (const sim_remote_node& r : a.node.remote_nodes)
      rp += r.ports.size(), luns += r.luns.size();
  }
  char b[512];
  std::snprintf(b, sizeof(b),
                "adapters %zu (%s) ports %zu nodes %zu remote_nodes %zu remote_ports %zu luns %zu "
                "owners %zu",
                s.topo.adapters.size(), names.c_str(), s.topo.adapters.size(),
                s.topo.adapters.size(), rn, rp, luns, s.owners.size());
  return b;
}

std::string c_owners(sim_server& s, const args_t&, const std::string&) {
  std::string r = "owners " + std::to_string(s.owners.size());
  for (auto& [h, o] : s.owners) {
    char b[160];
    std::snprintf(b, sizeof(b), "; %08X %s %s queued %zu", h, o.name.c_str(),
                  o.post_conn >= 0 ? "posted" : "idle", o.queue.size());
    r += b;
    std::string bl;
    for (uint32_t l : o.buffers) {
      if (!bl.empty()) bl += ',';
      bl += std::to_string(l);
    }
    r += " buffers " + (bl.empty() ? std::string("-") : bl);
  }
  return r;
}

std::string c_stats(sim_server& s, const args_t&, const std::string&) {
  char b[256];
  std::snprintf(b, sizeof(b),
                "requests %llu register %llu deregister %llu send %llu post %llu malformed %llu "
                "answers %llu",
                (unsigned long long)s.stats.requests, (unsigned long long)s.stats.reg,
                (unsigned long long)s.stats.dereg, (unsigned long long)s.stats.send,
                (unsigned long long)s.stats.post, (unsigned long long)s.stats.malformed,
                (unsigned long long)s.stats.answers);
  return b;
}

std::string c_count(sim_server& s, const args_t& a, const std::string&) {
  uint32_t num;
  if (!parse_msg(a[0], &num)) return err("unknown message " + a[0]);
  auto it = s.stats.per_msg.find(num);
  return std::to_string(it == s.stats.per_msg.end() ? 0 : it->second);
}

std::string c_last(sim_server& s, const args_t& a, const std::string&) {
  uint32_t k = 1;
  if (!a.empty() && (!parse_u32(a[0], &k) || k == 0)) return err("bad position " + a[0]);
  if (k > s.sent.size()) return "none";
  const sim_sent& m = s.sent[k - 1];
  char b[160];
  std::snprintf(b, sizeof(b), "%s %s 0x%08X dst=%s src=%08X len=%zu data=",
                m.code == IMSG_IOC_SEND ? "SEND" : "SEND_BY_NAME", m.name.c_str(), m.msg_num,
                m.dst.c_str(), m.src, m.data.size());
  return b + hex(m.data.data(), m.data.size());
}

std::string c_reset(sim_server& s, const args_t&, const std::string&) {
  s.stats = {};
  s.sent.clear();
  return "ok";
}

std::string c_drop(sim_server& s, const args_t& a, const std::string&) {
  return fault_cmd(s.drops, a, false);
}
std::string c_delay(sim_server& s, const args_t& a, const std::string&) {
  return fault_cmd(s.delays, a, true);
}
std::string c_twice(sim_server& s, const args_t& a, const std::string&) {
  return fault_cmd(s.twice, a, false);
}

std::string c_fcpstatus(sim_server& s, const args_t& a, const std::string&) {
  uint32_t obj, status;
  int count;
  if (!parse_u32(a[0], &obj)) return err("bad object id " + a[0]);
  if (!parse_u32(a[1], &status)) return err("bad status " + a[1]);
  if (!parse_count(a, 2, &count)) return err("bad count");
  s.fcp_faults[obj] = {status, count};
  return "ok";
}

std::string c_refuse(sim_server& s, const args_t& a, const std::string&) {
  int n;
  if (!parse_int(a[0], &n) || n < 0) return err("bad count " + a[0]);
  s.refuse = n;
  return "ok";
}

std::string c_echo(sim_server& s, const args_t& a, const std::string&) {
  if (a[0] != "on" && a[0] != "off") return err("echo on|off");
  s.echo = a[0] == "on";
  return "ok";
}

std::string c_clear(sim_server& s, const args_t&, const std::string&) {
  s.drops.clear();
  s.delays.clear();
  s.twice.clear();
  s.fcp_faults.clear();
  s.refuse = 0;
  s.echo = true;
  return "ok";
}

std::string c_faults(sim_server& s, const args_t&, const std::string&) {
  std::string r = "refuse " + std::to_string(s.refuse);
  if (!s.echo) r += "; echo off";
  auto list = [&](const char* what, const std::map<uint32_t, sim_fault>& m) {
    for (auto& [num, f] : m) {
      char b[160];
      const char* n = fm_name(num);
      std::snprintf(b, sizeof(b), "; %s %s%s %d", what, n ? n : "0x", n ? "" : "", f.count);
      if (!n) std::snprintf(b, sizeof(b), "; %s 0x%08X %d", what, num, f.count);
      r += b;
      if (f.delay_ms) r += " ms " + std::to_string(f.delay_ms);
    }
  };
  list("drop", s.drops);
  list("delay", s.delays);
  list("twice", s.twice);
  for (auto& [obj, f] : s.fcp_faults)
    r += "; fcpstatus " + std::to_string(obj) + " " + std::to_string(f.status) + " " +
         std::to_string(f.count);
  return r;
}

std::string c_event(sim_server& s, const args_t& a, const std::string& rest) {
  uint32_t cls;
  if (!parse_u32(a[0], &cls)) return err("bad class " + a[0]);
  // The text is everything after the class.
  std::string text;
  size_t p = rest.find_first_not_of(" \t");
  if (p != std::string::npos) p = rest.find_first_of(" \t", p);
  if (p != std::string::npos) p = rest.find_first_not_of(" \t", p);
  if (p != std::string::npos) text = rest.substr(p);
  fc_log_msg_s m{};
  m.msgclass = cls;
  std::snprintf(m.msgbuf, sizeof(m.msgbuf), "%s", text.c_str());
  std::vector<uint8_t> d(sizeof(m));
  std::memcpy(d.data(), &m, sizeof(m));
  to_all(s, FC_LOG_MSG, d, false);
  return "ok " + std::to_string(s.owners.size());
}

// The largest "big" message: its post's answer (descriptor, header, data) stays a frame.
constexpr uint32_t kBigMax = WIRE_MAX_ARG - 256;

std::string c_big(sim_server& s, const args_t& a, const std::string&) {
  uint32_t size;
  if (!parse_u32(a[0], &size) || size == 0 || size > kBigMax) return err("bad size");
  bool short_report = a.size() > 1;
  if (short_report && a[1] != "short") return err("expected \"short\"");
  std::vector<uint8_t> d(size);
  for (uint32_t i = 0; i < size; i++) d[i] = uint8_t(i % 251);
  to_all(s, IFCSIM_BIG_MSG, d, short_report);
  return "ok " + std::to_string(s.owners.size());
}

std::string c_send(sim_server& s, const args_t& a, const std::string&) {
  // A name stands for its own number; a number is sent as it is.
  uint32_t num;
  if (const fm_msg_def* m = fm_find_name(a[0]))
    num = m->req_name && a[0] == m->req_name ? m->request : m->answer;
  else if (!parse_u32(a[0], &num))
    return err("unknown message " + a[0]);
  std::vector<uint8_t> d;
  if (a.size() > 1 && !parse_hex(a[1], &d)) return err("bad hex data");
  to_all(s, num, d, false);
  return "ok " + std::to_string(s.owners.size());
}

std::string c_dump(sim_server& s, const args_t&, const std::string&) {
  return topology_to_json(s.topo, -1);
}

std::string c_load(sim_server& s, const args_t& a, const std::string&) {
  std::string text, why;
  if (!topology_file_text(a[0], &text, &why)) return err("cannot read " + a[0] + ": " + why);
  sim_topology t;
  if (!topology_from_json(text, &t, &why)) return err(why);
  s.topo = std::move(t);
  return "ok";
}

// set POINTER VALUE: changes one value of the topology, addressed by a JSON pointer such as
// /adapters/0/port/speed; VALUE is JSON, or taken as a text when it is not.
std::string c_set(sim_server& s, const args_t& a, const std::string& rest) {
  json j = json::parse(topology_to_json(s.topo, -1));
  size_t p = rest.find(a[0]);
  std::string vt = rest.substr(p + a[0].size());
  vt.erase(0, vt.find_first_not_of(" \t"));
  json v;
  switch (read_json(vt, &v)) {
    case json_read::ok:
      break;
    case json_read::invalid:
      v = vt;
      break;
    case json_read::too_deep:
      return err("VALUE nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  }
  try {
    json::json_pointer ptr(a[0]);
    if (!j.contains(ptr)) return err("no value at " + a[0]);
    j[ptr] = v;
  } catch (const std::exception& e) {
    return err(e.what());
  }
  sim_topology t;
  std::string why;
  if (!topology_from_json(j.dump(), &t, &why)) return err(why);
  s.topo = std::move(t);
  return "ok";
}

// raise PORT COUNTER [N]: adds N (default 1) to a counter of the port named by its WWN or
// by its adapter's name, as trouble on the link would; answers the counter's new value.
std::string c_raise(sim_server& s, const args_t& a, const std::string&) {
  sim_port* port = nullptr;
  wwn_t w{};
  bool is_wwn = wwn_from_text(a[0], &w);
  for (sim_adapter& ad : s.topo.adapters)
    if (ad.name == a[0] || (is_wwn && ad.port.wwn == w)) port = &ad.port;
  if (!port) return err("no port " + a[0]);
  const sim_port_counter* counter = find_port_counter(a[1]);
  if (!counter) return err("unknown counter " + a[1]);
  unsigned long long n = 1;
  if (a.size() > 2) {
    char* end = nullptr;
    errno = 0;
    n = std::strtoull(a[2].c_str(), &end, 10);
    if (a[2].empty() || *end || errno || a[2][0] == '-') return err("bad amount " + a[2]);
  }
  sim_counter& k = port->*counter->member;
  k.base += double(n);
  return "ok " + std::to_string(k.at64(s.seconds()));
}

std::string c_help(sim_server& s, const args_t& a, const std::string& rest);

// clang-format off
const ctl_command ctl_commands[] = {
  {"ping", 0, 0, c_ping, "ping"},
  {"summary", 0, 0, c_summary, "summary"},
  {"owners", 0, 0, c_owners, "owners"},
  {"stats", 0, 0, c_stats, "stats"},
  {"count", 1, 1, c_count, "count MSG"},
  {"last", 0, 1, c_last, "last [K]"},
  {"reset", 0, 0, c_reset, "reset"},
  {"drop", 1, 2, c_drop, "drop MSG [N|always]"},
  {"delay", 2, 3, c_delay, "delay MSG MS [N|always]"},
  {"late", 2, 3, c_delay, "late MSG MS [N|always]"},
  {"twice", 1, 2, c_twice, "twice MSG [N|always]"},
  {"fcpstatus", 2, 3, c_fcpstatus, "fcpstatus OBJ STATUS [N|always]"},
  {"refuse", 1, 1, c_refuse, "refuse N"},
  {"echo", 1, 1, c_echo, "echo on|off"},
  {"clear", 0, 0, c_clear, "clear"},
  {"faults", 0, 0, c_faults, "faults"},
  {"event", 1, -1, c_event, "event CLASS TEXT..."},
  {"big", 1, 2, c_big, "big SIZE [short]"},
  {"send", 1, 2, c_send, "send MSG [HEX]"},
  {"dump", 0, 0, c_dump, "dump"},
  {"load", 1, 1, c_load, "load FILE"},
  {"set", 2, -1, c_set, "set POINTER VALUE"},
  {"raise", 2, 3, c_raise, "raise PORT COUNTER [N]"},
  {"help", 0, 0, c_help, "help"},
};
// clang-format on

std::string c_help(sim_server&, const args_t&, const std::string&) {
  std::string r;
  for (const ctl_command& c : ctl_commands) r += (r.empty() ? "" : " | ") + std::string(c.usage);
  return r;
}

}  // namespace

std::string sim_server::control(const std::string& line) {
  args_t words;
  std::istringstream is(line);
  for (std::string w; is >> w;) words.push_back(w);
  if (words.empty()) return err("empty command");
  for (const ctl_command& c : ctl_commands) {
    if (words[0] != c.name) continue;
    args_t a(words.begin() + 1, words.end());
    if (int(a.size()) < c.min_args || (c.max_args >= 0 && int(a.size()) > c.max_args))
      return err(std::string("usage: ") + c.usage);
    std::string rest = line.substr(line.find(words[0]) + words[0].size());
    std::string r;
    try {
      r = c.fn(*this, a, rest);
    } catch (const std::exception& e) {
      // A command never takes the simulator down.
      r = err(e.what());
    }
    trace("ctl %s -> %s", line.c_str(),
          r.size() > 120 ? (r.substr(0, 120) + "...").c_str() : r.c_str());
    return r;
  }
  return err("unknown command " + words[0]);
}

}  // namespace ifcsim
