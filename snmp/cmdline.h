// kavsnmp's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "client/target.h"

namespace kavsnmp {

struct Options {
  kavclient::Target agent;          // --agent, localhost:5678
  std::string agentx_socket;        // --agentx; "" for net-snmp's default
  std::chrono::milliseconds budget{800};
  std::chrono::milliseconds cache{5000};
  std::chrono::milliseconds refresh{0};  // --refresh: 0, no scan ahead of expiry
  int ping_seconds = 5;             // --ping: reconnect to a restarted master this often
  unsigned parallel = 4;
  bool help = false, version = false;
};

// Reads argv (without the program name); false with a message for a usage error.
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* why);

extern const char kUsage[];

}  // namespace kavsnmp
