// Text format writer: escaping, UTF-8 repair, names, values, and one block per family.
#include "gateway/promtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavgate {
namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(PromText, ValidUtf8ReplacesEachMaximalInvalidSubpart) {
  // clang-format off
  const TextCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                      // two-byte form kept
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // three and four
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                  // a byte that never starts one
      {"a\x80\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},                  // lone continuations: one each
      {"a\xE2\x82", "a\xEF\xBF\xBD"},                                      // cut at the end: one for both
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                                // cut before an ASCII byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},              // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},                   // NUL is valid UTF-8
  };
  // clang-format on
  for (const TextCase& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(PromText, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  const TextCase cases[] = {
      {"CORVEX  RAIDARRAY 5 1.0", "CORVEX  RAIDARRAY 5 1.0"},
      {R"(C:\path)", R"(C:\\path)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"tab\tand cr\r", "tab\tand cr\r"},  // the format escapes nothing else
      {"\\\"\n", R"(\\\"\n)"},
      {"bad\xFFtail\\", "bad\xEF\xBF\xBDtail\\\\"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(escape_label_value(c.in), c.out) << c.in;
}

TEST(PromText, HelpEscapesBackslashAndLineFeedOnly) {
  EXPECT_EQ(escape_help("a \"quoted\" \\ text\nmore"), R"(a "quoted" \\ text\nmore)");
}

TEST(PromText, NamesKeepOnlyTheirCharacters) {
  const TextCase metric[] = {
      {"kavon_driver_up", "kavon_driver_up"},
      {"job:rate:5m", "job:rate:5m"},
      {"kavon-fc.port speed", "kavon_fc_port_speed"},
      {"5xx", "_5xx"},
      {"", "_"},
      {"caf\xC3\xA9", "caf__"},  // each byte of a non-ASCII character
  };
  for (const TextCase& c : metric) EXPECT_EQ(metric_name(c.in), c.out) << c.in;
  const TextCase label[] = {
      {"fc_host", "fc_host"},
      {"a:b", "a_b"},  // no colon in label names
      {"9lives", "_9lives"},
      {"", "_"},
  };
  for (const TextCase& c : label) EXPECT_EQ(label_name(c.in), c.out) << c.in;
}

TEST(PromText, ValuesAreExactIntegersOrShortestDoubles) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {25000000, "25000000"},
      {-3, "-3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {9007199254740992.0, "9007199254740992"},  // 2^53 itself: shortest double text
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.v), c.text) << c.v;
}

TEST(PromText, EachFamilyIsWrittenOnceWithItsSamplesTogether) {
  Exposition e;
  e.family("kavon_fibrechannel_link_up", MetricType::gauge, "Link is up (3.6.1.3).")
      .add({{"fc_host", "ifc@1,0"}}, 1.0);
  e.family("kavon_driver_up", MetricType::gauge, "Driver session open.").add({}, 1.0);
  // The same family again, as a probe does for its second adapter: one block.
  e.family("kavon_fibrechannel_link_up", MetricType::counter, "other help")
      .add({{"fc_host", "ifc@2,1"}}, 0.0);
  e.family("kavon_unused", MetricType::gauge, "no samples");
  EXPECT_EQ(e.text(),
            "# HELP kavon_fibrechannel_link_up Link is up (3.6.1.3).\n"
            "# TYPE kavon_fibrechannel_link_up gauge\n"
            "kavon_fibrechannel_link_up{fc_host=\"ifc@1,0\"} 1\n"
            "kavon_fibrechannel_link_up{fc_host=\"ifc@2,1\"} 0\n"
            "# HELP kavon_driver_up Driver session open.\n"
            "# TYPE kavon_driver_up gauge\n"
            "kavon_driver_up 1\n");
}

TEST(PromText, DuplicateSeriesAndRepeatedLabelNamesAreDropped) {
  Exposition e;
  Family& f = e.family("x_total", MetricType::counter, "h");
  f.add({{"a", "1"}, {"b", "2"}}, uint64_t{5});
  f.add({{"b", "2"}, {"a", "1"}}, uint64_t{6});  // the same series in another order
  f.add({{"a", "3"}, {"a", "4"}}, uint64_t{7});  // the first value of a repeated name stands
  f.add({{"a", "3"}}, uint64_t{8});              // ... so this one is the same series
  f.add({{"a", "x\"y"}}, uint64_t{18446744073709551615u});
  EXPECT_EQ(e.text(),
            "# HELP x_total h\n"
            "# TYPE x_total counter\n"
            "x_total{a=\"1\",b=\"2\"} 5\n"
            "x_total{a=\"3\"} 7\n"
            "x_total{a=\"x\\\"y\"} 18446744073709551615\n");
}

TEST(PromText, HistogramWritesBucketsSumAndCount) {
  Exposition e;
  HistogramData h{{0.1, 1}, {2, 3}, 1.75, 4};
  e.family("kavgate_probe_duration_seconds", MetricType::histogram, "Probe time.")
      .add_histogram({}, h);
  EXPECT_EQ(e.text(),
            "# HELP kavgate_probe_duration_seconds Probe time.\n"
            "# TYPE kavgate_probe_duration_seconds histogram\n"
            "kavgate_probe_duration_seconds_bucket{le=\"0.1\"} 2\n"
            "kavgate_probe_duration_seconds_bucket{le=\"1\"} 3\n"
            "kavgate_probe_duration_seconds_bucket{le=\"+Inf\"} 4\n"
            "kavgate_probe_duration_seconds_sum 1.75\n"
            "kavgate_probe_duration_seconds_count 4\n");
}

// Label names that clean to the same name are one name; a series' own "le" keeps its
// buckets' bound out (the first value of a name stands).
TEST(PromText, NamesThatCleanAlikeAreOneName) {
  Exposition e;
  e.family("y", MetricType::gauge, "h").add({{"a-b", "1"}, {"a_b", "2"}, {"9c", "3"}}, 1.0);
  HistogramData h{{1}, {1}, 1, 2};
  e.family("z", MetricType::histogram, "h").add_histogram({{"le", "mine"}}, h);
  EXPECT_EQ(e.text(),
            "# HELP y h\n# TYPE y gauge\ny{a_b=\"1\",_9c=\"3\"} 1\n"
            "# HELP z h\n# TYPE z histogram\n"
            "z_bucket{le=\"mine\"} 1\nz_bucket{le=\"mine\"} 2\n"
            "z_sum{le=\"mine\"} 1\nz_count{le=\"mine\"} 2\n");
}

TEST(PromText, BadNamesAndTextsFromOutsideStayInTheFormat) {
  Exposition e;
  e.family("bad name", MetricType::gauge, "line one\nline two \\ end")
      .add({{"bad-label", "v\n\xC3"}}, 1.0);
  EXPECT_EQ(e.text(),
            "# HELP bad_name line one\\nline two \\\\ end\n"
            "# TYPE bad_name gauge\n"
            "bad_name{bad_label=\"v\\n\xEF\xBF\xBD\"} 1\n");
}

// A label value is cut after 256 characters, never inside a character; the series of two
// values that differ only beyond the cut is written once.
TEST(PromText, LabelValuesAreCutAt256Characters) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::string(256, 'a')},
      {std::string(1 << 20, 'a'), std::string(256, 'a')},
      {[&] {
         std::string s;
         for (int i = 0; i < 300; i++) s += euro;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 256; i++) s += euro;
         return s;
       }()},
      {std::string(255, 'a') + euro + "b", std::string(255, 'a') + euro},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_label_value(c.in), c.out) << c.in.size();

  Exposition e;
  Family& f = e.family("x_info", MetricType::gauge, "x");
  f.add({{"revision", std::string(300, 'r') + "1"}}, 1.0);
  f.add({{"revision", std::string(300, 'r') + "2"}}, 1.0);
  EXPECT_EQ(e.text(), "# HELP x_info x\n# TYPE x_info gauge\nx_info{revision=\"" +
                          std::string(256, 'r') + "\"} 1\n");
}

}  // namespace
}  // namespace kavgate
