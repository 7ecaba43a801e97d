// Command-line parsing for kavctl: global options anywhere before the command, each
// command's own options after it; `set` and `raw` take everything after the command
// as their words, so a value such as -1 is never read as an option.
#include "kavctl/args.h"

#include <charconv>
#include <cmath>

#include "kavctl/oid.h"
#include "kavctl/setvalue.h"

namespace kavctl {

namespace {

constexpr double kMaxSeconds = 86400;
constexpr double kMsPerSecond = 1000;

struct CommandName {
  const char* name;
  Command command;
};

// clang-format off
constexpr CommandName kCommands[] = {
    {"get",     Command::get},
    {"set",     Command::set},
    {"block",   Command::block},
    {"unblock", Command::unblock},
    {"tree",    Command::tree},
    {"events",  Command::events},
    {"stats",   Command::stats},
    {"config",  Command::config},
    {"rev",     Command::rev},
    {"raw",     Command::raw},
};
// clang-format on

bool parse_seconds(const std::string& text, const std::string& option,
                   std::chrono::milliseconds* out, std::string* error) {
  double s = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(s) ||
      s <= 0 || s > kMaxSeconds) {
    *error = option + " takes seconds above 0 and at most 86400, not \"" + text + "\"";
    return false;
  }
  *out = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(s * kMsPerSecond)));
  return true;
}

bool parse_count(const std::string& text, const std::string& option, uint64_t min, uint64_t max,
                 uint64_t* out, std::string* error) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max) {
    *error = option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) +
             ", not \"" + text + "\"";
    return false;
  }
  *out = v;
  return true;
}

// Splits "--name=value"; value stays empty without "=".
bool split_long(const std::string& arg, std::string* name, std::string* value) {
  size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
    *name = arg;
    return false;
  }
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

// Walks the words, handing out option values.
class Words {
 public:
  explicit Words(const std::vector<std::string>& w) : w_(w) {}
  bool done() const { return i_ >= w_.size(); }
  const std::string& peek() const { return w_[i_]; }
  std::string next() { return w_[i_++]; }
  // The value of option `name`: inline (--x=v, -tV) or the next word.
  bool value(const std::string& name, const std::string& inline_value, bool has_inline,
             std::string* out, std::string* error) {
    if (has_inline) {
      *out = inline_value;
      return true;
    }
    if (done()) {
      *error = "option " + name + " needs a value";
      return false;
    }
    *out = next();
    return true;
  }

 private:
  const std::vector<std::string>& w_;
  size_t i_ = 0;
};

enum class Taken { no, yes, failed };

Taken global_option(Words& words, const std::string& arg, Options* o, std::string* error) {
  std::string name, inline_value;
  bool has_inline = split_long(arg, &name, &inline_value);
  // Short options with their value attached: -t5, -P4.
  if (!has_inline && arg.size() > 2 && arg[0] == '-' && arg[1] != '-' &&
      (arg[1] == 't' || arg[1] == 'P')) {
    name = arg.substr(0, 2);
    inline_value = arg.substr(2);
    has_inline = true;
  }
  std::string v;
  if (name == "-t" || name == "--timeout") {
    if (!words.value(name, inline_value, has_inline, &v, error)) return Taken::failed;
    return parse_seconds(v, name, &o->timeout, error) ? Taken::yes : Taken::failed;
  }
  if (name == "-P" || name == "--parallel") {
    uint64_t n = 0;
    if (!words.value(name, inline_value, has_inline, &v, error)) return Taken::failed;
    if (!parse_count(v, name, 1, 8, &n, error)) return Taken::failed;
    o->parallel = static_cast<unsigned>(n);
    return Taken::yes;
  }
  if (has_inline) return Taken::no;
  if (arg == "-v" || arg == "--verbose") {
    o->verbose = true;
    return Taken::yes;
  }
  if (arg == "-q" || arg == "--quiet") {
    o->quiet = true;
    return Taken::yes;
  }
  if (arg == "-1" || arg == "--one-by-one") {
    o->one_by_one = true;
    return Taken::yes;
  }
  if (arg == "--raw") {
    o->raw = true;
    return Taken::yes;
  }
  return Taken::no;
}

Taken command_option(Words& words, const std::string& arg, Options* o, std::string* error) {
  std::string name, inline_value, v;
  bool has_inline = split_long(arg, &name, &inline_value);
  bool json_ok = o->command == Command::tree || o->command == Command::events ||
                 o->command == Command::objects || o->command == Command::stats ||
                 o->command == Command::config || o->command == Command::rev;
  if (json_ok && arg == "--json") {
    o->json = true;
    return Taken::yes;
  }
  if (o->command != Command::events) return Taken::no;
  if (arg == "-f" || arg == "--follow") {
    o->follow = true;
    return Taken::yes;
  }
  if (name == "--since") {
    if (!words.value(name, inline_value, has_inline, &v, error)) return Taken::failed;
    return parse_count(v, name, 0, UINT32_MAX, &o->since, error) ? Taken::yes : Taken::failed;
  }
  if (name == "--interval") {
    if (!words.value(name, inline_value, has_inline, &v, error)) return Taken::failed;
    return parse_seconds(v, name, &o->interval, error) ? Taken::yes : Taken::failed;
  }
  return Taken::no;
}

bool is_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

bool check_args(Options* o, std::string* error) {
  std::vector<std::string>& a = o->args;
  switch (o->command) {
    case Command::get:
      if (a.empty()) {
        *error = "get needs at least one object identifier";
        return false;
      }
      for (std::string& oid : a) {
        std::string full;
        if (!full_oid(oid, &full, error)) return false;
        oid = full;
      }
      return true;
    case Command::set: {
      if (a.size() < 2) {
        *error = "set needs an object identifier and a value";
        return false;
      }
      std::string full;
      if (!full_oid(a[0], &full, error)) return false;
      std::string value = a[1];
      for (size_t i = 2; i < a.size(); ++i) value += " " + a[i];
      if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        *error = "a value cannot hold a line end or a zero byte (the agent ends the request there)";
        return false;
      }
      std::string wire;
      if (!set_value(full, value, &wire, error)) return false;
      a = {full, wire};
      return true;
    }
    case Command::block:
    case Command::unblock: {
      const char* name = o->command == Command::block ? "block" : "unblock";
      if (a.size() != 2) {
        *error = std::string(name) + " needs a node and a remote node (16 hex digits each)";
        return false;
      }
      std::string full, value;
      if (!blocked_request(a[0], a[1], o->command == Command::block, &full, &value, error))
        return false;
      a = {full, value};
      o->command = Command::set;
      return true;
    }
    case Command::raw: {
      if (a.empty()) {
        *error = "raw needs the request text";
        return false;
      }
      std::string text = a[0];
      for (size_t i = 1; i < a.size(); ++i) text += " " + a[i];
      a = {text};
      return true;
    }
    default:
      if (!a.empty()) {
        *error = "unexpected argument \"" + a[0] + "\"";
        return false;
      }
      return true;
  }
}

}  // namespace

bool parse_args(const std::vector<std::string>& argv, Options* out, std::string* error) {
  Options o;
  Words words(argv);
  bool have_target = false;
  bool have_command = false;
  bool words_only = false;  // after "--", or the words of set and raw
  while (!words.done()) {
    std::string arg = words.next();
    if (!words_only && arg == "--") {
      words_only = true;
      continue;
    }
    if (!words_only && is_option(arg)) {
      if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") {
        *out = Options{};
        out->command = arg == "-h" || arg == "--help" ? Command::help : Command::version;
        return true;
      }
      Taken t = have_command ? command_option(words, arg, &o, error) : Taken::no;
      if (t == Taken::no) t = global_option(words, arg, &o, error);
      if (t == Taken::failed) return false;
      if (t == Taken::yes) continue;
      *error = "unknown option \"" + arg + "\"";
      return false;
    }
    if (have_command) {
      o.args.push_back(arg);
      continue;
    }
    if (!have_target) {
      if (arg == "objects") {
        o.command = Command::objects;
        have_command = true;
        continue;
      }
      if (arg == "help") {
        *out = Options{};
        out->command = Command::help;
        return true;
      }
      if (!kavclient::parse_target(arg, &o.target, error)) return false;
      have_target = true;
      continue;
    }
    bool known = false;
    for (const CommandName& c : kCommands) {
      if (arg == c.name) {
        o.command = c.command;
        known = true;
      }
    }
    if (!known) {
      *error = "unknown command \"" + arg + "\"";
      return false;
    }
    have_command = true;
    if (o.command == Command::set || o.command == Command::raw) words_only = true;
  }
  if (!have_target && !have_command) {
    *error = "no target and no command";
    return false;
  }
  if (!have_command) {
    *error = "no command after the target";
    return false;
  }
  if (!check_args(&o, error)) return false;
  *out = std::move(o);
  return true;
}

const char* usage_text() {
  return R"(Usage: kavctl [OPTIONS] HOST[:PORT] COMMAND [ARGS]
       kavctl objects [--json]
Talks to a kavond agent: many values to an exchange (FCGETM) where it answers them.

Commands:
  get OID...                print each object's value, one line each
  set OID VALUE...          set an object (the words of VALUE joined by blanks); the
                            value must fit the object's type, and coded values take
                            their names (set 4.9.1.3.NODE.REMOTE yes)
  block NODE REMOTE         block a remote node of a local node (its WWNs)
  unblock NODE REMOTE       let it through again
  tree [--json]             the agent's whole object tree
  events [-f] [--since N] [--interval S] [--json]
                            the Fibre Channel event log; -f follows new entries
  stats | config | rev [--json]
                            the agent's statistics, configuration, revision
  raw 'REQUEST'             send one request text, print the reply as it comes
  objects [--json]          every object identifier the agent knows

OIDs are taken with or without the prefix .1.3.6.1.4.1.32473.3.: 3.1.0 and
.1.3.6.1.4.1.32473.3.3.1.0 are the same object.

Options:
  -t, --timeout SECONDS     time-out of each request (default 10)
  -P, --parallel N          tree: requests in flight at once, 1 to 8 (default 1),
                            for an agent asked one value per request
  -1, --one-by-one          tree: one FCGET request per value, never FCGETM
  -v, --verbose             each request and its reply on standard error
  -q, --quiet               no progress line during a tree scan
      --raw                 the agent's bytes as they are, also on a terminal (there
                            control characters in values are shown escaped: \x1B)
  -h, --help                this text
  -V, --version             the version

HOST is a name or an address; an IPv6 address with a port goes in brackets:
[::1]:5678. The port defaults to 5678.

Exit status: 0 success; 1 an error reply, or an incomplete tree (driver down,
FCGET disabled); 2 the agent cannot be reached, or a usage error.
)";
}

}  // namespace kavctl
