// The Prometheus text exposition format (version 0.0.4): metric families with their HELP and
// TYPE lines, each family written once, its samples together, label values escaped and made
// valid UTF-8, names reduced to the characters the format allows. Everything the gateway
// serves as metrics (a probe's and its own) goes through this writer, so no text from an
// agent can break the format.
#pragma once

#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavgate {

inline constexpr std::string_view kTextFormatContentType =
    "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { gauge, counter, histogram, untyped };

struct Label {
  std::string name;
  std::string value;
};
using Labels = std::vector<Label>;

// Text helpers, public for the tests and for the other writers of the gateway.
// Invalid UTF-8 sequences become U+FFFD, one for each maximal invalid subpart.
std::string valid_utf8(std::string_view text);
// Label values are cut to this many characters (after valid_utf8): a target's text, however
// long, costs a scrape at most this much per label.
inline constexpr size_t kMaxLabelValueChars = 256;
// valid_utf8(text), cut after kMaxLabelValueChars characters.
std::string cut_label_value(std::string_view text);
// A label value between its double quotes: backslash, double quote and line feed escaped.
std::string escape_label_value(std::string_view text);
// A HELP text: backslash and line feed escaped.
std::string escape_help(std::string_view text);
// Metric names [a-zA-Z_:][a-zA-Z0-9_:]*, label names [a-zA-Z_][a-zA-Z0-9_]*: other
// characters become "_", a leading digit gets a "_" before it, an empty name is "_".
std::string metric_name(std::string_view name);
std::string label_name(std::string_view name);
// A sample value: integral values within 2^53 as integers, else the shortest text that reads
// back as the same double; NaN, +Inf and -Inf as the format spells them.
std::string format_value(double v);

// Cumulative histogram counts for the buckets of `bounds` (upper bounds, ascending; the
// +Inf bucket is implied by `count`).
struct HistogramData {
  std::vector<double> bounds;
  std::vector<uint64_t> cumulative;  // one per bound
  double sum = 0;
  uint64_t count = 0;
};

class Family {
 public:
  Family(std::string name, MetricType type, std::string help);

  const std::string& name() const { return name_; }
  MetricType type() const { return type_; }
  bool empty() const { return samples_.empty(); }

  // A sample of this family. A second sample with the same label set is dropped (it would make
  // the scrape fail), as is a repeated label name within one sample.
  void add(const Labels& labels, double value);
  void add(const Labels& labels, uint64_t value);
  // The _bucket, _sum and _count samples of one histogram series.
  void add_histogram(const Labels& labels, const HistogramData& h);

  void write(std::string& out) const;
  // About the bytes write() adds (its HELP text's escapes aside).
  size_t size() const;

 private:
  // A label set as written: names cleaned, a repeated name dropped (the first value
  // stands), values made valid UTF-8 and cut. The texts stay where they are when they need
  // no change (the usual case); those that do are kept in `made`.
  struct LabelSet {
    std::vector<std::pair<std::string_view, std::string_view>> labels;
    std::forward_list<std::string> made;
  };
  static void normalize(const Labels& labels, LabelSet& set);
  // One more label, unless its name is taken already; name and value must outlive the set.
  static void add_label(LabelSet& set, std::string_view name, std::string_view value);
  bool claim(const LabelSet& set);
  // Writes one sample line.
  void push(std::string_view suffix, const LabelSet& set, std::string_view value);

  // Keeps a copy of key that stays where it is for the family's life.
  std::string_view keep(std::string_view key);

  std::string name_;
  MetricType type_;
  std::string help_;
  std::string samples_;                          // the sample lines, written as they come
  // A label set's key with its hash, so that looking it up and taking it hash it once.
  struct SeriesKey {
    std::string_view text;
    size_t hash;
    bool operator==(const SeriesKey& other) const { return text == other.text; }
  };
  struct SeriesKeyHash {
    size_t operator()(const SeriesKey& key) const { return key.hash; }
  };
  std::unordered_set<SeriesKey, SeriesKeyHash> series_;  // label sets taken, kept in key_blocks_
  std::vector<std::unique_ptr<char[]>> key_blocks_;  // filled in turn, never moved
  size_t key_block_used_ = 0;                        // bytes of the last block taken
  size_t key_block_size_ = 0;                        // its size
  // claim's workspace, kept between samples so that a sample allocates nothing for its key.
  std::vector<std::pair<std::string_view, std::string_view>> key_labels_;
  std::string key_;
};

// The families of one response, in the order they were first declared.
class Exposition {
 public:
  // The family of that name; declared on first use. A later declaration with the same name
  // returns the same family (its first type and help stay), so each family is written once.
  Family& family(std::string_view name, MetricType type, std::string_view help);
  // Families without samples are left out.
  std::string text() const;

 private:
  std::vector<std::unique_ptr<Family>> families_;
};

}  // namespace kavgate
