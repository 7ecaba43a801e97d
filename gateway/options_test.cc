// kavgate's command line: defaults, every option in both forms, and the refusals.
#include "gateway/options.h"

#include <gtest/gtest.h>

namespace kavgate {
namespace {

TEST(Options, Defaults) {
  std::string error;
  auto o = parse_options({}, &error);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->listen.size(), 1u);
  EXPECT_EQ(o->listen[0].text(), "127.0.0.1:9678");
  EXPECT_EQ(o->web_config_file, "");
  EXPECT_EQ(o->log_level, LogLevel::info);
  EXPECT_EQ(o->log_format, LogFormat::logfmt);
  EXPECT_TRUE(o->warnings.empty());
  EXPECT_EQ(o->targets_file, "");
  EXPECT_FALSE(o->any_target);
  EXPECT_EQ(o->timeout_seconds, 10);
  EXPECT_EQ(o->web_root, "");
  EXPECT_EQ(o->prometheus_url, "");
  EXPECT_EQ(o->max_in_flight, 1024u);
  EXPECT_EQ(o->max_connections_per_client, 2048u);
  EXPECT_EQ(o->idle_timeout_seconds, 300);
}

TEST(Options, EveryOptionInBothForms) {
  std::string error;
  auto o =
      parse_options({"--web.listen-address", "[::1]:9000", "--targets=/etc/t.json", "--any-target",
                     "--timeout", "2.5", "--web-root=/srv/www", "--version", "--web.config.file",
                     "/etc/web.yml", "--log.level=debug", "--log.format", "json", "--prometheus.url=http://prom:9090",
                     "--probe.max-in-flight", "7", "--web.max-connections-per-client=100000",
                     "--web.idle-timeout", "0.5"},
                    &error);
  ASSERT_TRUE(o) << error;
  ASSERT_EQ(o->listen.size(), 1u);
  EXPECT_EQ(o->listen[0].host, "::1");
  EXPECT_EQ(o->listen[0].port, 9000);
  EXPECT_EQ(o->listen[0].text(), "[::1]:9000");
  EXPECT_EQ(o->web_config_file, "/etc/web.yml");
  EXPECT_EQ(o->log_level, LogLevel::debug);
  EXPECT_EQ(o->log_format, LogFormat::json);
  EXPECT_TRUE(o->warnings.empty());
  EXPECT_EQ(o->targets_file, "/etc/t.json");
  EXPECT_TRUE(o->any_target);
  EXPECT_EQ(o->timeout_seconds, 2.5);
  EXPECT_EQ(o->web_root, "/srv/www");
  EXPECT_EQ(o->prometheus_url, "http://prom:9090");
  EXPECT_EQ(o->max_in_flight, 7u);
  EXPECT_EQ(o->max_connections_per_client, 100000u);
  EXPECT_EQ(o->idle_timeout_seconds, 0.5);
  EXPECT_TRUE(o->version);
  EXPECT_TRUE(parse_options({"-h"}, &error)->help);
}

// Several addresses replace the default; --listen is the old name of one, with a warning.
TEST(Options, SeveralListenAddressesAndTheOldName) {
  std::string error;
  auto o = parse_options(
      {"--web.listen-address=127.0.0.1:1", "--listen", ":2", "--web.listen-address", "[::1]:3"},
      &error);
  ASSERT_TRUE(o) << error;
  ASSERT_EQ(o->listen.size(), 3u);
  EXPECT_EQ(o->listen[0].text(), "127.0.0.1:1");
  EXPECT_EQ(o->listen[1].text(), "0.0.0.0:2");
  EXPECT_EQ(o->listen[2].text(), "[::1]:3");
  ASSERT_EQ(o->warnings.size(), 1u);
  EXPECT_NE(o->warnings[0].find("--web.listen-address"), std::string::npos);
}

TEST(Options, ListenForms) {
  struct {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {"127.0.0.1:9678", "127.0.0.1", 9678},
      {"localhost:80", "localhost", 80},
      {":9678", "0.0.0.0", 9678},
      {"[::]:9678", "::", 9678},
      {"[::1]:1", "::1", 1},
      {"9678", nullptr, 0},
      {"::1:9678", nullptr, 0},
      {"[::1]", nullptr, 0},
      {"[::1]9678", nullptr, 0},
      {"host:0", nullptr, 0},
      {"host:65536", nullptr, 0},
      {"host:x", nullptr, 0},
      {"host:", nullptr, 0},
      {"[host]:80", nullptr, 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    bool ok = parse_listen(c.text, &host, &port);
    EXPECT_EQ(ok, c.host != nullptr) << c.text;
    if (ok && c.host) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(Options, Refusals) {
  struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--listen"}, "option --listen needs a value"},
      {{"--listen", "nowhere"}, "--listen nowhere: expected ADDR:PORT, [ADDR]:PORT or :PORT"},
      {{"--timeout", "0"}, "--timeout 0: expected seconds above 0, at most 3600"},
      {{"--timeout", "-1"}, "--timeout -1: expected seconds above 0, at most 3600"},
      {{"--timeout", "5s"}, "--timeout 5s: expected seconds above 0, at most 3600"},
      {{"--timeout", "nan"}, "--timeout nan: expected seconds above 0, at most 3600"},
      {{"--timeout", "3601"}, "--timeout 3601: expected seconds above 0, at most 3600"},
      {{"--web.idle-timeout", "0"}, "--web.idle-timeout 0: expected seconds above 0, at most 3600"},
      {{"--web.idle-timeout=1h"}, "--web.idle-timeout 1h: expected seconds above 0, at most 3600"},
      {{"--targets="}, "--targets needs a file name"},
      {{"--web-root", ""}, "--web-root needs a directory"},
      {{"--any-target=yes"}, "option --any-target takes no value"},
      {{"--prometheus.url", "prom:9090"},
       "--prometheus.url prom:9090: expected http://HOST[:PORT][/PREFIX]"},
      {{"--web.listen-address", "x"},
       "--web.listen-address x: expected ADDR:PORT, [ADDR]:PORT or :PORT"},
      {{"--web.config.file="}, "--web.config.file needs a file name"},
      {{"--log.level", "verbose"}, "--log.level verbose: expected debug, info, warn or error"},
      {{"--log.format", "text"}, "--log.format text: expected logfmt or json"},
      {{"--log.level"}, "option --log.level needs a value"},
      {{"--probe.max-in-flight", "0"},
       "--probe.max-in-flight 0: expected a whole number from 1 to 100000"},
      {{"--probe.max-in-flight", "100001"},
       "--probe.max-in-flight 100001: expected a whole number from 1 to 100000"},
      {{"--probe.max-in-flight=-3"},
       "--probe.max-in-flight -3: expected a whole number from 1 to 100000"},
      {{"--web.max-connections-per-client", "ten"},
       "--web.max-connections-per-client ten: expected a whole number from 1 to 100000"},
      {{"--web.max-connections-per-client"}, "option --web.max-connections-per-client needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"target"}, "unknown option target"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(c.args, &error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace kavgate
