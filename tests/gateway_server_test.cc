// The kavgate program itself: its command line and exit statuses, its own /metrics, health,
// the console's page, code tables and web root, the targets file read again when it changes, and
// --any-target.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/fc_support.h"
#include "tests/gateway_support.h"

namespace {

TEST(GatewayProgram, CommandLineAndExitStatus) {
  struct {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output (status 0) or error
  } cases[] = {
      {{"--help"}, 0, "usage: kavgate [--web.listen-address ADDR:PORT]..."},
      {{"--version"}, 0, "kavgate 3.3.40\n"},
      {{"--bogus"}, 2, "kavgate: unknown option --bogus\nTry 'kavgate --help'.\n"},
      {{"--timeout", "0", "--any-target"}, 2, "--timeout 0: expected seconds above 0"},
      {{}, 2, "nothing may be probed: give --targets FILE or --any-target"},
      {{"--targets", "/nonexistent/targets.json"},
       1,
       "kavgate: /nonexistent/targets.json: cannot be read\n"},
      {{"--any-target", "--web-root", "/nonexistent"},
       2,
       "--web-root /nonexistent: not a directory"},
      {{"--any-target", "--web.config.file", "/nonexistent/web.yml"},
       1,
       "kavgate: /nonexistent/web.yml: cannot be read\n"},
      {{"--any-target", "--log.format", "text"}, 2, "--log.format text: expected logfmt or json"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {e2e::bin("kavgate")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::RunResult r = e2e::run(argv);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_NE((c.status ? r.err : r.out).find(c.text), std::string::npos) << r.out << r.err;
  }
}

TEST(GatewayProgram, APortInUseFailsAndSigtermStops) {
  gw::Gateway first(gw::GatewayOptions{"", {"--any-target"}});
  ASSERT_TRUE(first.up());
  e2e::RunResult second =
      e2e::run({e2e::bin("kavgate"), "--any-target", "--listen", first.address()});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("level=warn msg=\"--listen is deprecated and will be removed: use "
                            "--web.listen-address\""),
            std::string::npos)
      << second.err;
  first.proc().signal(SIGTERM);
  EXPECT_EQ(first.proc().wait(), 0);
}

TEST(GatewayProgram, OwnMetricsHealthAndPages) {
  gw::Gateway g(gw::GatewayOptions{gw::targets_file({{"127.0.0.1:1", "a"}}), {}});
  ASSERT_TRUE(g.up());
  gw::Reply h = g.get("/-/healthy");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "kavgate is healthy.\n");

  gw::Reply m = g.get("/metrics");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  auto s = gw::parse_samples(m.body);
  auto build = gw::family(s, "kavgate_build_info");
  ASSERT_EQ(build.size(), 1u);
  std::map<std::string, std::string> info = build.begin()->first;
  EXPECT_EQ(info["version"], "3.3.40");
  // The commit the build was configured from, or "unknown" outside a git tree.
  std::string revision = info["revision"];
  EXPECT_TRUE(revision == "unknown" ||
              (revision.size() == 12 &&
               revision.find_first_not_of("0123456789abcdef") == std::string::npos))
      << revision;
  EXPECT_FALSE(info["compiler"].empty());
  EXPECT_EQ(build.begin()->second, "1");
  EXPECT_EQ(gw::family(s, "kavgate_probes_total").size(), 8u);  // every result, from 0
  EXPECT_EQ(gw::family(s, "kavgate_probe_duration_seconds_bucket").size(), 12u);
  EXPECT_EQ(gw::family(s, "kavgate_targets")[{}], "1");
  EXPECT_EQ(gw::family(s, "kavgate_targets_file_last_reload_successful")[{}], "1");
  EXPECT_GT(std::stod(gw::family(s, "process_resident_memory_bytes")[{}]), 0);
  EXPECT_GT(std::stod(gw::family(s, "process_start_time_seconds")[{}]), 1.7e9);
  e2e::ProcessOptions o;
  o.stdin_text = m.body;
  e2e::RunResult check = e2e::run({gw::program("promtool"), "check", "metrics"}, o);
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The landing page from the build tree's web root (gateway/www).
  for (const char* path : {"/", "/index.html"}) {
    gw::Reply p = g.get(path);
    EXPECT_EQ(p.status, 200) << path;
    EXPECT_EQ(p.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(p.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(p.body, e2e::read_file(e2e::source_dir() + "/gateway/www/index.html"));
  }
  for (const char* path :
       {"/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/nosuch.html", "/.hidden"})
    EXPECT_EQ(g.get(path).status, 404) << path;

  // The console's code tables come from the gateway's own, not from a file.
  gw::Reply codes = g.get("/js/codes.js");
  EXPECT_EQ(codes.status, 200);
  EXPECT_EQ(codes.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_NE(codes.body.find(R"("3.5.1.5":{"1":"Active","2":"Standby","3":"Disabled")"),
            std::string::npos)
      << codes.body;
  EXPECT_NE(codes.body.find(R"(export const SPEED_BYTES = {"1":12500000.0,)"), std::string::npos)
      << codes.body;
  EXPECT_NE(codes.body.find("export const LINK_UP = 1;"), std::string::npos);
}

TEST(GatewayProgram, AWebRootOfItsOwn) {
  e2e::TempDir root;
  root.write("index.html", "<p>console</p>");
  root.write("app.js", "console.log(1);");
  std::string big;  // read off the loop, whole
  for (int i = 0; big.size() < (1 << 20); i++) big += std::to_string(i) + "\n";
  root.write("big.txt", big);
  gw::Gateway g(gw::GatewayOptions{"", {"--any-target", "--web-root", root.path()}});
  ASSERT_TRUE(g.up());
  EXPECT_EQ(g.get("/").body, "<p>console</p>");
  gw::Reply js = g.get("/app.js");
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "console.log(1);");
  gw::Reply large = g.get("/big.txt");
  EXPECT_EQ(large.status, 200);
  EXPECT_TRUE(large.body == big) << large.body.size() << " bytes of " << big.size();
}

TEST(GatewayProgram, TheTargetsFileIsReadAgainWhenItChanges) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::string agent = "127.0.0.1:" + std::to_string(sys.port());
  gw::Gateway g(gw::GatewayOptions{gw::targets_file({{"127.0.0.1:1", "a"}}), {}});
  ASSERT_TRUE(g.up());
  EXPECT_EQ(g.probe(agent).status, 403);

  g.write_targets(gw::targets_file({{"127.0.0.1:1", "a"}, {agent, "b"}}));
  EXPECT_EQ(g.probe(agent).status, 200);
  EXPECT_EQ(g.probe("b").status, 200);

  // A broken file keeps the list in force and says so.
  g.write_targets("[{\"targets\": ");
  EXPECT_EQ(g.probe(agent).status, 200);
  auto s = gw::parse_samples(g.get("/metrics").body);
  EXPECT_EQ(gw::family(s, "kavgate_targets_file_last_reload_successful")[{}], "0");
  EXPECT_EQ(gw::family(s, "kavgate_targets")[{}], "2");
  EXPECT_NE(g.proc().err().find("not valid JSON; keeping the previous 2 targets"),
            std::string::npos)
      << g.proc().err();

  g.write_targets(gw::targets_file({{"127.0.0.1:1", "a"}}));
  EXPECT_EQ(g.probe(agent).status, 403);
}

// The targets list is read whole while the file is written again and again (each new list
// frees the one it replaces): every answer is the one list or the other, and the gateway lives.
TEST(GatewayProgram, TheTargetsListHoldsWhileTheFileChanges) {
  std::vector<std::pair<std::string, std::string>> a, b;
  for (int i = 1; i <= 50; i++) {
    // Joined onto named strings: literal + temporary draws GCC 12's Release build warning.
    std::string n = std::to_string(i), long_name = "a-target-with-a-long-name-", short_name = "b";
    a.push_back({"127.0.0.1:" + n, long_name + n});
    b.push_back({"127.0.0.2:" + n, short_name + n});
  }
  gw::Gateway g(gw::GatewayOptions{gw::targets_file(a), {}});
  ASSERT_TRUE(g.up());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, answers{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      while (!done) {
        gw::Reply reply = g.get("/api/v1/targets");
        nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
        if (reply.status != 200 || j.is_discarded() || j["targets"].size() != 50) bad++;
        answers++;
      }
    });
  }
  for (int i = 0; i < 100; i++) g.write_targets(gw::targets_file(i % 2 ? a : b));
  while (answers < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(g.get("/-/healthy").status, 200);
}

TEST(GatewayProgram, AnyTargetReachesAnAgentNotInTheFile) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  std::string agent = "localhost:" + std::to_string(sys.port());
  gw::Gateway g(gw::GatewayOptions{gw::targets_file({{"127.0.0.1:1", "a"}}), {"--any-target"}});
  ASSERT_TRUE(g.up());
  gw::Reply r = g.probe(agent);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(gw::family(gw::parse_samples(r.body), "kavon_driver_up")[{}], "1");
  EXPECT_EQ(g.probe("bad:port").status, 400);
}

}  // namespace
