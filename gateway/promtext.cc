// The Prometheus text exposition format writer: escaping, UTF-8 repair, names, values and
// the grouping of samples under one HELP and TYPE per family.
#include "gateway/promtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavgate {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

bool in(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Length of the valid UTF-8 sequence at text[i], or 0 with *subpart set to the length of the
// maximal invalid subpart (at least 1) that is replaced as a whole.
size_t utf8_sequence(std::string_view text, size_t i, size_t* subpart) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (in(c, 0xC2, 0xDF)) {
    need = 1;
  } else if (in(c, 0xE0, 0xEF)) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(c, 0xF0, 0xF4)) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *subpart = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; k++) {
    if (i + k >= text.size()) break;
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) break;
  }
  if (k > need) return need + 1;
  *subpart = k;
  return 0;
}

bool name_char(char c, bool first, bool colon) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  if (letter || (colon && c == ':')) return true;
  return !first && c >= '0' && c <= '9';
}

bool clean_already(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++)
    if (!name_char(name[i], i == 0, colon)) return false;
  return true;
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends valid UTF-8 text escaped: backslash, line feed and, between quotes, double quote.
void append_escaped(std::string& out, std::string_view valid, bool quoted) {
  size_t plain = 0;
  for (size_t i = 0; i < valid.size(); i++) {
    const char* escaped = valid[i] == '\\'            ? "\\\\"
                          : valid[i] == '\n'          ? "\\n"
                          : quoted && valid[i] == '"' ? "\\\""
                                                      : nullptr;
    if (!escaped) continue;
    out.append(valid.substr(plain, i - plain));
    out += escaped;
    plain = i + 1;
  }
  out.append(valid.substr(plain));
}

std::string clean_name(std::string_view name, bool colon) {
  if (clean_already(name, colon)) return std::string(name);
  if (name.empty()) return "_";
  std::string out;
  if (name[0] >= '0' && name[0] <= '9') out += '_';
  for (char c : name) out += name_char(c, out.empty(), colon) ? c : '_';
  return out;
}

const char* type_text(MetricType t) {
  switch (t) {
    case MetricType::gauge:
      return "gauge";
    case MetricType::counter:
      return "counter";
    case MetricType::histogram:
      return "histogram";
    case MetricType::untyped:
      break;
  }
  return "untyped";
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  if (ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t subpart = 0;
    size_t n = utf8_sequence(text, i, &subpart);
    if (n) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += subpart;
    }
  }
  return out;
}

std::string escape_label_value(std::string_view text) {
  std::string out;
  append_escaped(out, valid_utf8(text), true);
  return out;
}

std::string escape_help(std::string_view text) {
  std::string out;
  append_escaped(out, valid_utf8(text), false);
  return out;
}

std::string metric_name(std::string_view name) {
  return clean_name(name, true);
}
std::string label_name(std::string_view name) {
  return clean_name(name, false);
}

std::string format_value(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == std::floor(v) && std::fabs(v) < kExactIntegerLimit)
    return std::to_string(static_cast<int64_t>(v));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

Family::Family(std::string name, MetricType type, std::string help)
    : name_(metric_name(name)), type_(type), help_(std::move(help)) {}

// Short ASCII text (the usual label value) is valid and within the cut as it stands.
std::string cut_label_value(std::string_view text) {
  if (text.size() <= kMaxLabelValueChars && ascii(text)) return std::string(text);
  std::string valid = valid_utf8(text);
  size_t chars = 0;
  for (size_t i = 0; i < valid.size(); i++) {
    // Each character begins with a byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80 && chars++ == kMaxLabelValueChars) {
      valid.resize(i);
      break;
    }
  }
  return valid;
}

void Family::add_label(LabelSet& set, std::string_view name, std::string_view value) {
  std::string_view n = name;
  if (!clean_already(name, false)) n = set.made.emplace_front(label_name(name));
  for (const auto& l : set.labels)
    if (l.first == n) return;
  std::string_view v = value;
  if (value.size() > kMaxLabelValueChars || !ascii(value))
    v = set.made.emplace_front(cut_label_value(value));
  set.labels.emplace_back(n, v);
}

void Family::normalize(const Labels& labels, LabelSet& set) {
  set.labels.reserve(labels.size() + 1);
  for (const Label& l : labels) add_label(set, l.name, l.value);
}

// Takes the series of this label set; false when it is taken already.
bool Family::claim(const LabelSet& set) {
  key_labels_.assign(set.labels.begin(), set.labels.end());
  std::sort(key_labels_.begin(), key_labels_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  key_.clear();
  for (const auto& [name, value] : key_labels_) {
    key_ += name;
    key_ += '\0';
    key_ += value;
    key_ += '\0';
  }
  SeriesKey key{key_, std::hash<std::string_view>()(key_)};
  if (series_.contains(key)) return false;
  series_.insert({keep(key_), key.hash});
  return true;
}

std::string_view Family::keep(std::string_view key) {
  // Each block twice the last, up to a few hundred samples' keys: most families have one
  // sample, some thousands.
  constexpr size_t kFirstKeyBlockBytes = 256;
  constexpr size_t kLargestKeyBlockBytes = 16384;
  if (key_blocks_.empty() || key_block_size_ - key_block_used_ < key.size()) {
    size_t next = key_blocks_.empty() ? kFirstKeyBlockBytes
                                      : std::min(2 * key_block_size_, kLargestKeyBlockBytes);
    key_block_size_ = std::max(next, key.size());
    key_blocks_.push_back(std::unique_ptr<char[]>(new char[key_block_size_]));
    key_block_used_ = 0;
  }
  char* at = key_blocks_.back().get() + key_block_used_;
  std::copy(key.begin(), key.end(), at);
  key_block_used_ += key.size();
  return {at, key.size()};
}

void Family::push(std::string_view suffix, const LabelSet& set, std::string_view value) {
  samples_ += name_;
  samples_ += suffix;
  char before = '{';
  for (const auto& [name, text] : set.labels) {
    samples_ += before;
    before = ',';
    samples_ += name;
    samples_ += "=\"";
    append_escaped(samples_, text, true);  // valid UTF-8 already
    samples_ += '"';
  }
  if (!set.labels.empty()) samples_ += '}';
  samples_ += ' ';
  samples_ += value;
  samples_ += '\n';
}

void Family::add(const Labels& labels, double value) {
  LabelSet set;
  normalize(labels, set);
  if (claim(set)) push("", set, format_value(value));
}

void Family::add(const Labels& labels, uint64_t value) {
  LabelSet set;
  normalize(labels, set);
  if (claim(set)) push("", set, std::to_string(value));
}

void Family::add_histogram(const Labels& labels, const HistogramData& h) {
  LabelSet set;
  normalize(labels, set);
  if (!claim(set)) return;
  constexpr std::string_view kBound = "le";
  auto bucket = [&](std::string_view bound, uint64_t count) {
    LabelSet with_bound;
    with_bound.labels = set.labels;
    add_label(with_bound, kBound, bound);
    push("_bucket", with_bound, std::to_string(count));
  };
  for (size_t i = 0; i < h.bounds.size() && i < h.cumulative.size(); i++)
    bucket(format_value(h.bounds[i]), h.cumulative[i]);
  bucket("+Inf", h.count);
  push("_sum", set, format_value(h.sum));
  push("_count", set, std::to_string(h.count));
}

void Family::write(std::string& out) const {
  out += "# HELP ";
  out += name_;
  out += ' ';
  out += escape_help(help_);
  out += "\n# TYPE ";
  out += name_;
  out += ' ';
  out += type_text(type_);
  out += '\n';
  out += samples_;
}

Family& Exposition::family(std::string_view name, MetricType type, std::string_view help) {
  std::string clean = metric_name(name);
  for (auto& f : families_)
    if (f->name() == clean) return *f;
  families_.push_back(std::make_unique<Family>(clean, type, std::string(help)));
  return *families_.back();
}

size_t Family::size() const {
  constexpr size_t kHeadBytes = 32;  // "# HELP ", "# TYPE ", blanks, line ends, the longest type
  return 2 * name_.size() + help_.size() + kHeadBytes + samples_.size();
}

std::string Exposition::text() const {
  std::string out;
  size_t size = 0;
  for (const auto& f : families_) size += f->size();
  out.reserve(size);
  for (const auto& f : families_)
    if (!f->empty()) f->write(out);
  return out;
}

}  // namespace kavgate
