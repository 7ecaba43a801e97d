// kavgate's log on standard error, in the form Prometheus' own programs write: one line an
// event, logfmt (ts=... level=info msg="..." key=value) or JSON, below a chosen level.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavgate {

enum class LogLevel { debug, info, warn, error };
enum class LogFormat { logfmt, json };

// "debug", "info", "warn", "error"; "logfmt", "json". False for anything else.
bool parse_log_level(std::string_view text, LogLevel* out);
bool parse_log_format(std::string_view text, LogFormat* out);
const char* log_level_name(LogLevel level);

using LogFields = std::vector<std::pair<std::string, std::string>>;

class Logger {
 public:
  explicit Logger(LogLevel level = LogLevel::info, LogFormat format = LogFormat::logfmt,
                  std::FILE* out = stderr)
      : level_(level), format_(format), out_(out) {}

  bool enabled(LogLevel level) const { return level >= level_; }
  // Writes one line when level is enabled; texts from outside are quoted and escaped, so
  // none can make a second line.
  void log(LogLevel level, std::string_view msg, const LogFields& fields = {});
  // The line that log() writes, without its time stamp when ts is empty (for the tests).
  std::string line(LogLevel level, std::string_view msg, const LogFields& fields,
                   const std::string& ts) const;

 private:
  LogLevel level_;
  LogFormat format_;
  std::FILE* out_;
  std::mutex mutex_;
};

}  // namespace kavgate
