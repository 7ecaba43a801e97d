// logfmt and JSON lines for kavgate's log.
#include "gateway/logger.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "gateway/promtext.h"

namespace kavgate {

namespace {

// Turns one log event into a single line of logfmt or JSON and writes it to the logger's stream.
// log() drops an event below the chosen level, has line() build the text from a time stamp, the
// level's name and the fields, and writes the result under the mutex. The table here serves both
// directions, from a level's name to its value and back.
constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
    {"debug", LogLevel::debug},
    {"info", LogLevel::info},
    {"warn", LogLevel::warn},
    {"error", LogLevel::error},
};

// ISO 8601 in UTC with milliseconds, as Prometheus writes its ts.
std::string now_text() {
  // One reading of the clock gives both the seconds and the milliseconds; two readings could fall
  // on either side of a new second.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[40];
  // n is the length written, 19 characters, so the milliseconds go over the terminator: 7 ms gives
  // ".007Z".
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", int(ms));
  return buf;
}

// A logfmt value: bare when it is a plain word, else quoted with \\, \" and the control
// characters escaped.
std::string logfmt_value(std::string_view raw) {
  std::string v = valid_utf8(raw);
  // An empty value is quoted too, so that key="" shows a value that is there but empty.
  bool bare = !v.empty();
  // As unsigned char, the bytes of a UTF-8 sequence are 0x80 or more; as negative chars they would
  // pass for control characters.
  for (unsigned char c : v)
    if (c <= ' ' || c == '=' || c == '"' || c == '\\' || c == 0x7F) bare = false;
  if (bare) return v;
  std::string out = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < ' ' || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

bool parse_log_level(std::string_view text, LogLevel* out) {
  for (const auto& [name, level] : kLevels) {
    if (name == text) {
      *out = level;
      return true;
    }
  }
  return false;
}

bool parse_log_format(std::string_view text, LogFormat* out) {
  if (text == "logfmt") {
    *out = LogFormat::logfmt;
  } else if (text == "json") {
    *out = LogFormat::json;
  } else {
    return false;
  }
  return true;
}

const char* log_level_name(LogLevel level) {
  for (const auto& [name, l] : kLevels)
    if (l == level) return name.data();
  return "info";
}

std::string Logger::line(LogLevel level, std::string_view msg, const LogFields& fields,
                         const std::string& ts) const {
  if (format_ == LogFormat::json) {
    // The ordered variant keeps keys as inserted; the plain json type would sort them.
    nlohmann::ordered_json j;
    if (!ts.empty()) j["ts"] = ts;
    j["level"] = log_level_name(level);
    // dump() throws on invalid UTF-8, so message and values are made valid first.
    j["msg"] = valid_utf8(msg);
    for (const auto& [k, v] : fields) j[k] = valid_utf8(v);
    return j.dump();
  }
  std::string out;
  if (!ts.empty()) out = "ts=" + ts + " ";
  out += "level=" + std::string(log_level_name(level)) + " msg=" + logfmt_value(msg);
  for (const auto& [k, v] : fields) out += " " + k + "=" + logfmt_value(v);
  return out;
}

void Logger::log(LogLevel level, std::string_view msg, const LogFields& fields) {
  if (!enabled(level)) return;
  // Built before the lock is taken, newline included, so threads wait only for the write and their
  // lines cannot mix.
  std::string text = line(level, msg, fields, now_text()) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace kavgate
