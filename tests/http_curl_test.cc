// A real HTTP/1.0 client (curl) against kavond: the example web root arrives intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/http_agent.h"

namespace {

// Full path of curl, empty when it is not installed (programs start without a PATH search).
std::string curl_path() {
  e2e::RunResult r = e2e::run({"/bin/sh", "-c", "command -v curl"});
  std::string p = r.status == 0 ? r.out : "";
  while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
  return p;
}

TEST(HttpCurl, ExampleWebRootArrivesIntact) {
  const std::string curl = curl_path();
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  e2e::TempDir dir;
  const std::string www = e2e::source_dir() + "/packaging/www";
  http_test::Agent agent(
      dir, {"-base", www, "-html", www + "/index.html", "-error", www + "/error.html"});
  ASSERT_TRUE(agent.up());
  const std::string url = "http://127.0.0.1:" + std::to_string(agent.port());

  struct Fetch {
    std::string path, file, code;
    std::string want;
  };
  const Fetch fetches[] = {
      {"/", "root", "200", e2e::read_file(www + "/index.html")},
      {"/index.html", "index", "200", e2e::read_file(www + "/index.html")},
      {"/kavon.gif", "gif", "200", e2e::read_file(www + "/kavon.gif")},
      {"/missing.html", "missing", "404", e2e::read_file(www + "/error.html")},
  };
  for (const Fetch& f : fetches) {
    ASSERT_FALSE(f.want.empty()) << f.path;
    e2e::RunResult r = e2e::run(
        {curl, "-s", "--http1.0", "-o", dir.file(f.file), "-w", "%{http_code}", url + f.path});
    EXPECT_EQ(r.status, 0) << f.path << ": " << r.err;
    EXPECT_EQ(r.out, f.code) << f.path;
    EXPECT_EQ(dir.read(f.file), f.want) << f.path;
  }
  // The page's image is the GIF it names.
  EXPECT_NE(e2e::read_file(www + "/index.html").find("src=\"/kavon.gif\""), std::string::npos);
  EXPECT_EQ(e2e::read_file(www + "/kavon.gif").substr(0, 6), "GIF89a");
}

}  // namespace
