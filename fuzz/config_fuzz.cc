// Harness: the configuration file reader and the option walk. The input is a configuration
// file, then, after its first zero byte, a command line whose arguments are separated by
// zero bytes. The walk ends the program on a switch the table lacks or a switch without a
// value (the usage text), and on a configuration file that cannot be opened; the harness
// therefore passes on only the switch-value pairs of the table, and "-c" always names the
// harness's own file, which is read as the walk reads it (or afterwards, when no "-c"
// came). Then every text setting must be terminated within its buffer, and the CONFIG
// reply must be composed within the request buffer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/builtin.h"
#include "agent/server/cfgcheck.h"
#include "agent/server/cfgread.h"
#include "agent/server/config.h"
#include "agent/server/kavond.h"
#include "fuzz/fuzz_env.h"
#include "fuzz/harness.h"

namespace {

constexpr size_t kMaxArgs = 64;

// The settings as the program starts, put back before every run.
class initial_settings {
 public:
  initial_settings() {
    for (const copt_entry* row = copts; row->key != nullptr; row++)
      saved_.emplace_back(static_cast<const char*>(row->target), size_of(row));
  }
  void restore() const {
    size_t i = 0;
    for (const copt_entry* row = copts; row->key != nullptr; row++, i++)
      memcpy(row->target, saved_[i].data(), saved_[i].size());
    cfgdone = 0;
    cfg_reset();
  }
  static size_t size_of(const copt_entry* row) {
    return (row->type & COPT_KIND) == COPT_STR ? COPT_STRLEN : sizeof(uint32_t);
  }

 private:
  std::vector<std::string> saved_;
};

void check_settings() {
  for (const copt_entry* row = copts; row->key != nullptr; row++)
    if ((row->type & COPT_KIND) == COPT_STR && memchr(row->target, '\0', COPT_STRLEN) == nullptr)
      abort();  // a text setting ran past its buffer
  char reply[KAVOND_REQBUF];
  int n = conf_out(ginfos, reply, sizeof reply);
  n += conf_out(copts, reply + n, sizeof reply - static_cast<size_t>(n));
  if (n < 0 || static_cast<size_t>(n) >= sizeof reply || strlen(reply) != static_cast<size_t>(n))
    abort();
}

}  // namespace

void fuzz_config(const uint8_t* data, size_t size) {
  static const initial_settings initial;
  static const std::string path = fuzz::scratch_path("kavond.conf");
  initial.restore();

  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t zero = in.find('\0');
  fuzz::write_file(path, in.substr(0, zero));

  std::vector<std::string> args = {"kavond"};
  if (zero != std::string_view::npos) {
    std::vector<std::string_view> words = fuzz::split(in.substr(zero + 1), '\0', kMaxArgs);
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
      std::string sw(words[i]);
      const copt_entry* row = copt_find_opt(sw.c_str());
      if (row == nullptr) continue;
      args.push_back(sw);
      args.push_back(row->target == cfgfn ? path : std::string(words[i + 1]));
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  copt_walk(static_cast<int>(args.size()), argv.data());
  if (cfgdone == 0) config(path.c_str());
  check_settings();
  initial.restore();  // the debug word of the input must not outlive it
}
