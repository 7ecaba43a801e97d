#include "snmp/cmdline.h"

#include <charconv>
#include <cmath>

#include "client/scan.h"

namespace kavsnmp {

const char kUsage[] =
    "usage: kavsnmp [OPTIONS]\n"
    "  -a, --agent HOST[:PORT]   the kavond to answer through (localhost:5678)\n"
    "  -x, --agentx SOCKET       the master agent's AgentX socket (net-snmp's default)\n"
    "  -t, --timeout SECONDS     most time one scan of the agent takes (0.8); keep it below\n"
    "                            the master's agentXTimeout\n"
    "  -c, --cache SECONDS       how long one scan answers requests (5)\n"
    "  -r, --refresh SECONDS     scan again ahead of the cache's expiry while a request came\n"
    "                            within SECONDS (0: off, a request scans when it finds the\n"
    "                            cache expired); costs the agent one scan per cache lifetime\n"
    "  -p, --ping SECONDS        AgentX ping interval: reconnect to a restarted master (5)\n"
    "  -P, --parallel N          requests in flight during a scan, 1 to 8 (4)\n"
    "  -h, --help, -V, --version\n";

namespace {

bool seconds(const std::string& text, double min, std::chrono::milliseconds* out) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < min ||
      v > 86400)
    return false;
  *out = std::chrono::milliseconds(long(std::lround(v * 1000)));
  return true;
}

bool whole(const std::string& text, long min, long max, long* out) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, Options* o, std::string* why) {
  std::string agent = "localhost";
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      o->help = true;
      continue;
    }
    if (a == "-V" || a == "--version") {
      o->version = true;
      continue;
    }
    bool takes = a == "-a" || a == "--agent" || a == "-x" || a == "--agentx" || a == "-t" ||
                 a == "--timeout" || a == "-c" || a == "--cache" || a == "-r" || a == "--refresh" ||
                 a == "-p" || a == "--ping" || a == "-P" || a == "--parallel";
    if (!takes) {
      *why = "unknown option \"" + a + "\"";
      return false;
    }
    if (i + 1 >= args.size()) {
      *why = a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    long n = 0;
    if (a == "-a" || a == "--agent") {
      agent = v;
    } else if (a == "-x" || a == "--agentx") {
      o->agentx_socket = v;
    } else if (a == "-t" || a == "--timeout") {
      if (!seconds(v, 0.001, &o->budget)) {
        *why = "timeout \"" + v + "\" is not a number of seconds above 0";
        return false;
      }
    } else if (a == "-c" || a == "--cache") {
      if (!seconds(v, 0, &o->cache)) {
        *why = "cache \"" + v + "\" is not a number of seconds";
        return false;
      }
    } else if (a == "-r" || a == "--refresh") {
      if (!seconds(v, 0, &o->refresh)) {
        *why = "refresh \"" + v + "\" is not a number of seconds";
        return false;
      }
    } else if (a == "-p" || a == "--ping") {
      if (!whole(v, 1, 3600, &n)) {
        *why = "ping \"" + v + "\" is not a number of seconds from 1 to 3600";
        return false;
      }
      o->ping_seconds = int(n);
    } else {
      if (!whole(v, 1, kavclient::kMaxParallel, &n)) {
        *why = "parallel \"" + v + "\" is not a number from 1 to 8";
        return false;
      }
      o->parallel = unsigned(n);
    }
  }
  // Without a lifetime every request scans: a refresh would scan without pause.
  if (o->refresh.count() > 0 && o->cache.count() == 0) {
    *why = "--refresh needs a --cache above 0";
    return false;
  }
  return kavclient::parse_target(agent, &o->agent, why);
}

}  // namespace kavsnmp
