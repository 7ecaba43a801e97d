// kavctl's command line: global options, the target, the command and its arguments,
// checked before anything is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/target.h"

namespace kavctl {

enum class Command {
  help, version, objects, get, set, block, unblock, tree, events, stats, config, rev, raw
};

// Exit statuses (documented in kavctl(1) and the README).
constexpr int kExitOk = 0;
constexpr int kExitError = 1;        // an error reply, an incomplete tree
constexpr int kExitUnreachable = 2;  // the agent cannot be reached, or a usage error
constexpr int kExitUsage = 2;

constexpr std::chrono::milliseconds kDefaultTimeout{10000};
constexpr std::chrono::milliseconds kDefaultInterval{1000};
constexpr unsigned kDefaultParallel = 1;

struct Options {
  Command command = Command::help;
  std::chrono::milliseconds timeout = kDefaultTimeout;    // -t SECONDS: each request
  unsigned parallel = kDefaultParallel;                   // -P N: tree requests in flight
  bool one_by_one = false;                                // -1: tree value by value, no FCGETM
  bool verbose = false;                                   // -v: requests and replies on stderr
  bool quiet = false;                                     // -q: no progress line
  bool raw = false;                                       // --raw: the agent's bytes on a terminal too
  bool json = false;                                      // tree, events, objects, stats, config, rev --json
  bool follow = false;                                    // events --follow
  uint64_t since = 0;                                     // events --since OFFSET
  std::chrono::milliseconds interval = kDefaultInterval;  // events --interval SECONDS
  kavclient::Target target;
  // get: full OIDs; set (block and unblock become set): the OID and the value as sent;
  // raw: the request.
  std::vector<std::string> args;
};

// Parses argv (argv[0] excluded). False with *error on a usage error.
bool parse_args(const std::vector<std::string>& argv, Options* out, std::string* error);

// The text of --help.
const char* usage_text();

}  // namespace kavctl
