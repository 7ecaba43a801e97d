// The queries kavgate sends Prometheus for the browser console: every row's expression with
// the target put in safely, the ranges, and the server addresses it takes.
#include "gateway/history.h"

#include <gtest/gtest.h>

namespace kavgate {
namespace {

// For the "1h" row the rate window is 60 seconds, so an expression with $W must come out holding
// [60s]. Any $ left over means a placeholder was not filled in. The link_up row has no $W, so the
// window check is skipped for it.
TEST(History, EverySeriesNamesOnlyItsTargetAndTheRangeWindow) {
  const HistoryRange* hour = find_history_range("1h");
  ASSERT_TRUE(hour);
  for (const HistorySeries& s : kHistorySeries) {
    std::string e = history_expr(s, *hour, "10.0.0.1:5678");
    EXPECT_NE(e.find("{instance=\"10.0.0.1:5678\"}"), std::string::npos) << s.name << ": " << e;
    EXPECT_EQ(e.find('$'), std::string::npos) << s.name << ": " << e;
    EXPECT_EQ(e.find("{$"), std::string::npos);
    if (std::string(s.expr).find("$W") != std::string::npos) {
      EXPECT_NE(e.find("[60s]"), std::string::npos) << e;
    }
  }
  // The window is written in seconds whatever its size: "7d" gives [3600s], not [1h].
  EXPECT_EQ(history_expr(*find_history_series("rx_bytes"), *find_history_range("7d"), "a:1"),
            "rate(kavon_fibrechannel_rx_bytes_total{instance=\"a:1\"}[3600s])");
}

TEST(History, ATargetCannotWidenTheSelector) {
  // A quote in a target's text stays inside the string: no other series can be selected.
  std::string e = history_expr(*find_history_series("link_up"), *find_history_range("1h"),
                               "x\"} or up{a=\"\\");
  // Both the quotes and the final backslash gain a backslash. If that last one were left single,
  // it would escape the closing quote and the string would run on.
  EXPECT_EQ(e, "kavon_fibrechannel_link_up{instance=\"x\\\"} or up{a=\\\"\\\\\"}");
  EXPECT_EQ(promql_string("a\nb\tc"), "\"a\\nb\\tc\"");
}

TEST(History, RangesAndSeriesByName) {
  for (const HistoryRange& r : kHistoryRanges) {
    // Compares addresses, not contents: the lookup must return a pointer into the table itself.
    // This works across source files because kHistoryRanges is an inline variable, with one
    // address in the whole program.
    EXPECT_EQ(find_history_range(r.name), &r);
    EXPECT_GE(r.rate_window_seconds, r.step_seconds) << r.name;
    EXPECT_LE(r.seconds / r.step_seconds, 11000) << r.name << ": more points than Prometheus returns";
  }
  EXPECT_FALSE(find_history_range("2h"));
  EXPECT_FALSE(find_history_range(""));
  EXPECT_FALSE(find_history_series("up"));
  EXPECT_TRUE(find_history_series("transitions"));
}

TEST(History, PrometheusUrls) {
  struct {
    const char* text;
    const char* host;  // nullptr: refused
    const char* prefix;
  } cases[] = {
      {"http://127.0.0.1:9090", "http://127.0.0.1:9090", ""},
      {"http://prom:9090/", "http://prom:9090", ""},
      {"http://prom/prometheus/", "http://prom", "/prometheus"},
      {"http://[::1]:9090/p", "http://[::1]:9090", "/p"},
      {"https://prom:9090", nullptr, nullptr},
      {"prom:9090", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"http://user@prom:9090", nullptr, nullptr},
      {"http://prom:9090/?q=1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    std::optional<PrometheusUrl> u = parse_prometheus_url(c.text, &error);
    // A refused address must also leave a reason in error; the prefix column is not read for these
    // rows.
    if (!c.host) {
      EXPECT_FALSE(u) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference u.
    ASSERT_TRUE(u) << c.text << ": " << error;
    EXPECT_EQ(u->scheme_host_port, c.host);
    EXPECT_EQ(u->path_prefix, c.prefix);
  }
}

}  // namespace
}  // namespace kavgate
