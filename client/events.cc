// Reading the event log in chunks and splitting it into entries.
#include "client/events.h"

#include <charconv>

namespace kavclient {

namespace {

constexpr std::string_view kTreePrefix = ".1.3.6.1.4.1.32473.3.";
constexpr size_t kTimeLen = 20;     // "Mar 21 15:57:17 2001"
constexpr size_t kSourceLen = 3;    // "ZUL"
constexpr size_t kSeverityLen = 5;  // "NOTCE"
constexpr std::string_view kErrorSuffix = " - error(";
// The read errors of the log objects; any other text is the log's own bytes, which
// may well contain "Error: " where a read starts.
constexpr std::string_view kReadErrors[] = {"zul_fread()", "fclog_read()"};

bool is_read_error(const Value& v) {
  if (v.status != ValueStatus::error && v.status != ValueStatus::unsupported) return false;
  for (std::string_view e : kReadErrors) {
    if (v.error.compare(0, e.size(), e) == 0) return true;
  }
  return false;
}

void take_as_data(Value& v) {
  if (v.has_raw && (v.status == ValueStatus::error || v.status == ValueStatus::unsupported) &&
      !is_read_error(v)) {
    v.status = ValueStatus::ok;
    v.error.clear();
    v.text = v.raw;
  }
}

}  // namespace

EventEntry parse_event_line(std::string_view line, uint64_t offset) {
  EventEntry e;
  e.offset = offset;
  e.line = std::string(line);
  size_t src = kTimeLen + 1;
  size_t sev = src + kSourceLen + 1;
  size_t colon = sev + kSeverityLen;
  if (line.size() < colon + 2 || line[kTimeLen] != ' ' || line[src + kSourceLen] != ' ' ||
      line[colon] != ':' || line[colon + 1] != ' ') {
    return e;
  }
  e.parsed = true;
  e.time = std::string(line.substr(0, kTimeLen));
  e.source = std::string(line.substr(src, kSourceLen));
  e.severity = std::string(line.substr(sev, kSeverityLen));
  std::string_view text = line.substr(colon + 2);
  size_t at = text.rfind(kErrorSuffix);
  if (at != std::string_view::npos && text.back() == ')') {
    std::string_view num = text.substr(at + kErrorSuffix.size());
    num.remove_suffix(1);
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (!num.empty() && ec == std::errc() && ptr == num.data() + num.size()) {
      e.error_number = n;
      text = text.substr(0, at);
    }
  }
  e.text = std::string(text);
  return e;
}

EventLogReader::EventLogReader(Events& ev, uint64_t from, uint64_t max_bytes, bool tail)
    : ev_(ev), from_(from), max_bytes_(max_bytes), tail_(tail) {
  ev_.size.oid = std::string(kEventSizeOid);
  ev_.size.type = ValueType::number;
}

Value* EventLogReader::next() {
  switch (stage_) {
    case Stage::size:
      return &ev_.size;
    case Stage::reads:
      return &read_;
    case Stage::done:
      break;
  }
  return nullptr;
}

void EventLogReader::took() {
  if (stage_ == Stage::size) {
    sized();
    return;
  }
  if (stage_ != Stage::reads) return;
  take_as_data(read_);
  bool ok = read_.ok() && !read_.text.empty();
  if (ok) {
    data_ += read_.text;
    at_ += read_.text.size();
  }
  ev_.reads.push_back(std::move(read_));
  if (!ok || at_ >= end_) {
    finish();
    return;
  }
  uint64_t count = std::min(kEventChunk, end_ - at_);
  read_ = Value{};
  read_.oid = std::string(kEventReadOid) + "." + std::to_string(at_) + "." + std::to_string(count);
  read_.type = ValueType::text;
}

void EventLogReader::sized() {
  if (!ev_.size.ok() || ev_.size.number < 0) {
    stage_ = Stage::done;
    return;
  }
  uint64_t size = static_cast<uint64_t>(ev_.size.number);
  start_ = from_;
  if (tail_) {
    start_ = size > max_bytes_ ? size - max_bytes_ : 0;
    ev_.truncated = start_ > 0;
    if (start_ > 0) {
      // One byte before the tail tells whether the tail starts a line.
      --start_;
      drop_partial_ = true;
    }
  } else if (from_ > size) {
    start_ = 0;
    ev_.rewound = true;
  }
  end_ = tail_ ? size : std::min(size, start_ + max_bytes_);
  at_ = start_;
  if (at_ >= end_) {
    finish();
    return;
  }
  stage_ = Stage::reads;
  uint64_t count = std::min(kEventChunk, end_ - at_);
  read_ = Value{};
  read_.oid = std::string(kEventReadOid) + "." + std::to_string(at_) + "." + std::to_string(count);
  read_.type = ValueType::text;
}

void EventLogReader::finish() {
  stage_ = Stage::done;
  size_t pos = 0;
  if (drop_partial_) {
    size_t nl = data_.find('\n');
    pos = nl == std::string::npos ? data_.size() : nl + 1;
  }
  ev_.offset = start_ + pos;
  ev_.next = ev_.offset;
  while (pos < data_.size()) {
    size_t nl = data_.find('\n', pos);
    if (nl == std::string::npos) break;  // a line still being written: the next read has it
    ev_.entries.push_back(
        parse_event_line(std::string_view(data_).substr(pos, nl - pos), start_ + pos));
    pos = nl + 1;
    ev_.next = start_ + pos;
  }
}

void read_event_log(Events& ev, const AskFn& ask, uint64_t from, uint64_t max_bytes, bool tail) {
  EventLogReader reader(ev, from, max_bytes, tail);
  for (Value* v; (v = reader.next()) != nullptr; reader.took()) ask(*v);
}

std::string fcget_text(std::string_view oid) {
  std::string text = "FCGET ";
  text += kTreePrefix;
  text += oid;
  return text;
}

void ask_value(const Endpoint& endpoint, Value& v, const RequestOptions& options) {
  Reply reply = request(endpoint, fcget_text(v.oid), options);
  if (!reply.ok()) {
    set_failed(v, reply.error.message);
  } else if (reply.data.empty()) {
    set_failed(v, "no reply: the agent closed the connection");
  } else {
    set_reply(v, reply.data);
  }
}

Events read_events(const Endpoint& endpoint, uint64_t since, uint64_t max_bytes,
                   const RequestOptions& options) {
  Events ev;
  read_event_log(
      ev, [&](Value& v) { ask_value(endpoint, v, options); }, since, max_bytes, false);
  return ev;
}

}  // namespace kavclient
