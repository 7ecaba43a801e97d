// GET requests through real sockets against a running kavond: response bytes,
// path resolution, symbolic links out of the web root, bad input, counters, chunks, the
// activity log, the answer when the agent is out of descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/http_agent.h"

using http_test::Agent;
using http_test::kNotAllowed;
using http_test::kNotAllowedPage;
using http_test::not_found;
using http_test::ok;

namespace {

const std::string kIndex = "<html><body>index</body></html>\n";
const std::string kGif = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\0\0\0\xff\xff\xff;", 20);

std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string stats_text(unsigned get, unsigned htm, unsigned img, unsigned jav, unsigned oth,
                       unsigned err) {
  char b[256];
  snprintf(b, sizeof b,
           "GET;%u;GET(htmls);%u;GET(images);%u;GET(java);%u;GET(other);%u;GET(errors);%u", get,
           htm, img, jav, oth, err);
  return b;
}

// A web root www/ inside the temporary directory, with a secret beside it.
class HttpGet : public ::testing::Test {
 protected:
  void SetUp() override {
    www = dir.file("www");
    mkdir(www.c_str(), 0755);
    mkdir((www + "/sub").c_str(), 0755);
    dir.write("secret.txt", "secret\n");
    dir.write("www/index.html", kIndex);
    dir.write("www/Page.HTML", "<p>upper</p>");
    dir.write("www/sub/a.htm", "<p>a</p>");
    dir.write("www/logo.gif", kGif);
    dir.write("www/photo.JPG", "jpg");
    dir.write("www/App.class", "\xca\xfe\xba\xbe");
    dir.write("www/app.jar", "PK");
    dir.write("www/notes.txt", "plain\n");
    dir.write("www/README", "readme\n");
    dir.write("www/a..b.txt", "dots\n");
    dir.write("www/%2e%2e", "literal\n");
    dir.write("www/empty.html", "");
    mkfifo((www + "/pipe.html").c_str(), 0644);
    ASSERT_EQ(symlink("/dev/zero", (www + "/zero.html").c_str()), 0);
    // opens; reading at 0 fails (unmapped)
    ASSERT_EQ(symlink("/proc/self/mem", (www + "/mem.html").c_str()), 0);
    bind_unix_socket(www + "/sock.html");                    // open() refuses sockets
    dir.write("www/locked.html", "locked\n");
    chmod((www + "/locked.html").c_str(), 0);  // unreadable, except for root
  }

  static void bind_unix_socket(const std::string& path) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(a.sun_path));
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    close(s);
  }

  e2e::TempDir dir;
  std::string www;
};

// Each request with its exact reply and the counters it moves.
struct Case {
  std::string request;
  std::string reply;
  char kind;  // h html, i image, j java, o other, - none
  bool error;
};

TEST_F(HttpGet, RepliesAndCountersForEveryPathForm) {
  // The longest name that fits 255 characters is served; one more is refused
  // even though the file exists (a cut name would serve a different file).
  std::string fit_name(255 - www.size() - 1, 'f');
  std::string long_name = fit_name + "g";
  ASSERT_LE(long_name.size(), 255u) << "temporary directory path too long";
  dir.write("www/" + fit_name, "fits\n");
  dir.write("www/" + long_name, "too long\n");

  Agent agent(dir, {"-base", www, "-html", www + "/index.html"});
  ASSERT_TRUE(agent.up());

  const std::string nf = not_found();
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0\r\n\r\n", ok(kIndex), 'h', false},
      {"GET /index.html", ok(kIndex), 'h', false},
      {"GET /index.html HTTP/1.0\r\nHost: x\r\n\r\n", ok(kIndex), 'h', false},
      {"GET /Page.HTML", ok("<p>upper</p>"), 'h', false},
      {"GET /page.html", nf, 'h', true},  // the name keeps its case
      {"GET /sub/a.htm", ok("<p>a</p>"), 'h', false},
      {"GET //sub//a.htm", ok("<p>a</p>"), 'h', false},
      {"GET /logo.gif", ok(kGif), 'i', false},
      {"GET /photo.JPG", ok("jpg"), 'i', false},
      {"GET /App.class", ok("\xca\xfe\xba\xbe"), 'j', false},
      {"GET /app.jar", ok("PK"), 'j', false},
      {"GET /notes.txt", ok("plain\n"), 'o', false},
      {"GET /README", ok("readme\n"), 'o', false},
      {"GET /a..b.txt", ok("dots\n"), 'o', false},
      {"GET /%2e%2e", ok("literal\n"), 'o', false},  // no decoding: a plain name
      {"GET /empty.html", ok(""), 'h', false},
      {"GET /missing.gif", nf, 'i', true},
      {"GET /" + fit_name, ok("fits\n"), 'o', false},
      {"GET /" + long_name, nf, '-', true},
      {"GET /" + std::string(300, 'x') + ".html", nf, '-', true},
      {"GET /../secret.txt", nf, '-', true},
      {"GET /sub/../index.html", nf, '-', true},
      {"GET /sub/..", nf, '-', true},
      {"GET /..", nf, '-', true},
      {"GET \"/../secret.txt\" HTTP/1.0", nf, '-', true},  // quotes group, ".." still seen
      {"GET /sub/..;/index.html", nf, '-', true},          // ";" ends the path at ".."
      {"GET \"/sub/a.htm\"", ok("<p>a</p>"), 'h', false},
      {"GET /%2e%2e/secret.txt", nf, 'o', true},
      {"GET %2e%2e/secret.txt", nf, '-', true},
      {"GET index.html", nf, '-', true},
      {"GET ../secret.txt", nf, '-', true},
      {"GET /etc/passwd", nf, 'o', true},  // resolved under the web root
      {"GET " + dir.file("secret.txt"), nf, 'o', true},
      {std::string("GET /index.html\0/../../secret.txt", 34), ok(kIndex), 'h', false},
      {std::string("GET /ind\0ex.html", 16), nf, 'o', true},
      {"GET /sub", nf, 'o', true},
      {"GET /sub/", nf, 'o', true},
      {"GET /pipe.html", nf, 'h', true},
      {"GET /zero.html", nf, 'h', true},
      {"GET /mem.html", nf, 'h', true},
      {"GET /sock.html", nf, 'h', true},
      // root reads a file of mode 0: then it is served
      {"GET /locked.html", geteuid() == 0 ? ok("locked\n") : nf, 'h', geteuid() != 0},
      {"GET ", "", '-', true},
      {"GET  \t ;", "", '-', true},
      {"GET \r\n/index.html", "", '-', true},
  };

  unsigned get = 0, htm = 0, img = 0, jav = 0, oth = 0, err = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(agent.get(c.request), c.reply) << "request: " << c.request.substr(0, 60);
    get++;
    htm += c.kind == 'h';
    img += c.kind == 'i';
    jav += c.kind == 'j';
    oth += c.kind == 'o';
    err += c.error;
  }
  EXPECT_EQ(agent.stats(), stats_text(get, htm, img, jav, oth, err));
  EXPECT_TRUE(agent.proc().running());
}

TEST_F(HttpGet, SymbolicLinksServeOnlyWhatLiesUnderTheWebRoot) {
  const std::pair<std::string, std::string> links[] = {
      {"shadowdir", dir.path()},      // a directory out of the web root
      {"leak.txt", "../secret.txt"},  // a file out of it
      {"etc", "/etc"},
      {"environ", "/proc/self/environ"},  // the agent's environment
      {"inside.html", "index.html"},      // links that stay inside
      {"insub", "sub"},
  };
  for (const auto& [name, target] : links)
    ASSERT_EQ(symlink(target.c_str(), (www + "/" + name).c_str()), 0) << name;
  Agent agent(dir, {"-base", www});
  ASSERT_TRUE(agent.up());
  const std::string nf = not_found();
  EXPECT_EQ(agent.get("GET /shadowdir/secret.txt"), nf);
  EXPECT_EQ(agent.get("GET /leak.txt"), nf);
  EXPECT_EQ(agent.get("GET /etc/passwd"), nf);
  EXPECT_EQ(agent.get("GET /environ"), nf);
  EXPECT_EQ(agent.get("GET /inside.html"), ok(kIndex));
  EXPECT_EQ(agent.get("GET /insub/a.htm"), ok("<p>a</p>"));
  EXPECT_EQ(agent.stats(), stats_text(6, 2, 0, 0, 4, 4));
}

// Out of descriptors, an existing file is answered as a server error with its log line,
// never as "not found"; with descriptors again it is served.
TEST_F(HttpGet, OutOfDescriptorsIsAServerErrorNotAMissingFile) {
  Agent agent(dir, {"-base", www});
  ASSERT_TRUE(agent.up());
  ASSERT_EQ(agent.get("GET /index.html"), ok(kIndex));
  pid_t pid = agent.proc().pid();
  rlimit before{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  // Room for the connection that asks, and nothing more: the limit bounds descriptor
  // numbers, so it is set to the second number that is free.
  std::set<int> used;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    used.insert(std::stoi(entry.path().filename().string()));
  int second_free = 0;
  for (int seen = 0;; ++second_free)
    if (used.count(second_free) == 0 && ++seen == 2) break;
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(second_free);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  const std::string page =
      "HTTP/1.0 500 INTERNAL SERVER ERROR\n\n<html>\n<head><title>Sorry</title></head>\n"
      "<body bgcolor=ffffff text=000000>\n<center>\n<br><br>\n<font color=ff0000 "
      "size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\nThe server cannot answer this "
      "request now; please try again later.\n</center>\n</body>\n</html>\n";
  EXPECT_EQ(agent.get("GET /index.html"), page);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_TRUE(agent.proc().wait_output("GET(2) open(" + www +
                                       "/index.html) Error 24: Too many open files\n"))
      << agent.proc().out();
  EXPECT_EQ(agent.get("GET /index.html"), ok(kIndex));
  EXPECT_EQ(agent.stats(), stats_text(3, 3, 0, 0, 0, 1));
}

TEST_F(HttpGet, WithoutBaseDirOrDefaultHtmlNothingIsServed) {
  Agent agent(dir, {});
  ASSERT_TRUE(agent.up());
  EXPECT_EQ(agent.get("GET / HTTP/1.0"), not_found());
  EXPECT_EQ(agent.get("GET /index.html"), not_found());
  EXPECT_EQ(agent.get("GET " + www + "/index.html"), not_found());
  // "/" names the empty DefaultHtml: kind other, then the open fails.
  EXPECT_EQ(agent.stats(), stats_text(3, 0, 0, 0, 1, 3));
}

TEST_F(HttpGet, ErrorHtmlIsTheNotFoundPage) {
  std::string big = bytes_of(5000);  // more than one chunk
  dir.write("sorry.html", big);
  {
    Agent agent(dir, {"-base", www, "-error", dir.file("sorry.html")});
    ASSERT_TRUE(agent.up());
    EXPECT_EQ(agent.get("GET /missing.html"), std::string(http_test::kNotFound) + big);
    EXPECT_EQ(agent.get("GET /../secret.txt"), std::string(http_test::kNotFound) + big);
  }
  for (const std::string& bad : {dir.file("absent.html"), www + "/sub", www + "/pipe.html"}) {
    Agent agent(dir, {"-base", www, "-error", bad});
    ASSERT_TRUE(agent.up());
    EXPECT_EQ(agent.get("GET /missing.html"), not_found()) << bad;
  }
}

TEST_F(HttpGet, DisabledGetIsRefused) {
  const std::string log = dir.file("activity.log");
  e2e::write_file(log, "");
  {
    Agent agent(dir, {"-base", www, "-html", www + "/index.html", "-get", "no", "-log", log, "-lf",
                      "0xF020"});
    ASSERT_TRUE(agent.up());
    const std::string refused = std::string(kNotAllowed) + std::string(kNotAllowedPage);
    EXPECT_EQ(agent.get("GET / HTTP/1.0"), refused);
    EXPECT_EQ(agent.get("GET /logo.gif"), refused);
    EXPECT_EQ(agent.get("GET "), refused);
    EXPECT_EQ(agent.stats(), stats_text(3, 0, 0, 0, 0, 0));
    agent.get("REV");  // logged under 0x20: the log is being written
  }
  // A refused request is not logged, whatever its kind.
  const std::string text = e2e::read_file(log);
  EXPECT_NE(text.find(" - REV\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" - GET"), std::string::npos) << text;
}

TEST_F(HttpGet, StatisticsAfterOneImageAndOneFailedHtmlRequest) {
  Agent agent(dir, {"-base", www});
  ASSERT_TRUE(agent.up());
  EXPECT_EQ(agent.get("GET /logo.gif"), ok(kGif));
  EXPECT_EQ(agent.get("GET /missing.html"), not_found());
  EXPECT_EQ(agent.stats(),
            "GET;2;GET(htmls);1;GET(images);1;GET(java);0;GET(other);0;GET(errors);1");
}

// Sends traced under debug 0x2000 for one request, as their byte counts.
std::vector<int> sends_of(const std::string& out, int count) {
  std::vector<int> sizes;
  std::string tag = "GET(" + std::to_string(count) + ") send ";
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1))
    sizes.push_back(std::stoi(out.substr(p + tag.size())));
  return sizes;
}

TEST_F(HttpGet, FilesGoOutInChunksOf4096Bytes) {
  const std::vector<std::pair<size_t, std::vector<int>>> files = {
      {0, {17}},
      {4079, {4096}},
      {4080, {4096, 1}},
      {4079 + 4096, {4096, 4096}},
      {4079 + 4096 + 5, {4096, 4096, 5}},
      {100000, {}},
  };
  for (const auto& f : files) dir.write("www/f" + std::to_string(f.first), bytes_of(f.first));
  Agent agent(dir, {"-base", www, "-d", "0x3000"});
  ASSERT_TRUE(agent.up());
  int count = 0;
  for (const auto& f : files) {
    std::string name = std::string("f") + std::to_string(f.first);
    EXPECT_EQ(agent.get("GET /" + name), ok(bytes_of(f.first))) << name;
    count++;
    std::string trace = "GET(" + std::to_string(count) + ") " + www + "/" + name + "\n";
    EXPECT_TRUE(agent.proc().wait_output(trace)) << trace;
    std::vector<int> sizes = sends_of(agent.proc().out(), count);
    if (!f.second.empty()) {
      EXPECT_EQ(sizes, f.second) << name;
    }
    int total = 0;
    for (int s : sizes) total += s;
    EXPECT_EQ(total, static_cast<int>(17 + f.first)) << name;
  }
  EXPECT_TRUE(agent.proc().wait_output("EOF\n"));
}

// Without transfer traces the chunks after the first go out many at a time: the bytes
// are the same, whatever the size around the edges of a run.
TEST_F(HttpGet, WithoutTransferTracesFilesOfManyChunksArriveWhole) {
  const size_t run = 16 * 4096;
  const std::vector<size_t> sizes = {4080, 4079 + run - 1, 4079 + run, 4079 + run + 1,
                                     4079 + 3 * run + 4095, (1 << 20) + 123};
  for (size_t n : sizes) dir.write("www/r" + std::to_string(n), bytes_of(n));
  Agent agent(dir, {"-base", www});
  ASSERT_TRUE(agent.up());
  for (size_t n : sizes) {
    std::string name = "r" + std::to_string(n);
    EXPECT_EQ(agent.get("GET /" + name), ok(bytes_of(n))) << name;
  }
}

TEST_F(HttpGet, DebugTracesRequestsTransfersAndChunks) {
  Agent agent(dir, {"-base", www, "-d", "0x7000"});
  ASSERT_TRUE(agent.up());
  EXPECT_EQ(agent.get("GET "), "");
  EXPECT_EQ(agent.get("GET /missing.html"), not_found());
  EXPECT_EQ(agent.get("GET /notes.txt"), ok("plain\n"));
  ASSERT_TRUE(agent.proc().wait_output("GET(3) read EOF\n"));
  const std::string out = agent.proc().out();
  EXPECT_NE(out.find("GET(1) missing filename\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("GET(2) " + www + "/missing.html\nGET(2) error 2: No such file or directory\n"),
      std::string::npos)
      << out;
  const std::string head = "GET(3) " + www + "/notes.txt\nGET(3) read 6 bytes\n";
  size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  // the chunk's hex dump, then the one send of status line and file
  size_t dump = out.find("70 6c 61 69 6e 0a ", at);
  size_t send = out.find("GET(3) send 23 bytes...\nGET(3) read EOF\n", at);
  EXPECT_NE(dump, std::string::npos) << out;
  EXPECT_NE(send, std::string::npos) << out;
  EXPECT_LT(dump, send);
}

TEST_F(HttpGet, RequestsAreLoggedByKind) {
  dir.write("activity.log", "");
  const std::vector<std::string> requests = {
      "GET /index.html HTTP/1.0", "GET /logo.gif x",    "GET /app.jar",
      "GET /notes.txt",           "GET /../secret.txt", "GET "};
  // log flags -> which of the requests above get a line
  const std::vector<std::pair<std::string, std::vector<bool>>> runs = {
      {"0xF000", {true, true, true, true, false, false}},
      {"0x2000", {true, false, false, false, false, false}},
      {"0x8000", {false, true, false, false, false, false}},
      {"0x4000", {false, false, true, false, false, false}},
      {"0x1000", {false, false, false, true, false, false}},
      {"0x0", {false, false, false, false, false, false}},
  };
  for (const auto& run : runs) {
    std::string log = dir.file("activity.log");
    e2e::write_file(log, "");
    {
      Agent agent(dir, {"-base", www, "-log", log, "-lo", "1", "-lf", run.first});
      ASSERT_TRUE(agent.up());
      for (const std::string& r : requests) agent.get(r);
      agent.stats();  // the last GET has been handled
    }
    std::string text = e2e::read_file(log);
    for (size_t i = 0; i < requests.size(); i++) {
      bool logged = text.find(" - " + requests[i] + "\n") != std::string::npos;
      EXPECT_EQ(logged, run.second[i]) << run.first << ": " << requests[i] << "\n" << text;
    }
  }
}

TEST_F(HttpGet, AClientThatGoesAwayMidFileDoesNotStopTheAgent) {
  dir.write("www/big.bin", bytes_of(16 << 20));
  Agent agent(dir, {"-base", www});
  ASSERT_TRUE(agent.up());
  int fd = e2e::connect_tcp(agent.port());
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string req = "GET /big.bin";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char head[17];
  ASSERT_EQ(recv(fd, head, sizeof head, MSG_WAITALL), 17);
  EXPECT_EQ(std::string(head, 17), std::string(http_test::kOk));
  linger lg = {1, 0};  // reset, not a clean close
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
  const std::string report = "GET(send(" + www + "/big.bin:";
  ASSERT_TRUE(agent.proc().wait_output(report));
  // The file goes out in runs of chunks; the report names the chunk of 4096 bytes the send
  // failed in: the bytes of it that went, and its size.
  std::string out = agent.proc().out();
  int sent = -2, due = -2;
  ASSERT_EQ(sscanf(out.c_str() + out.find(report) + report.size(), "%d/%d))", &sent, &due), 2)
      << out;
  EXPECT_GT(due, 0);
  EXPECT_LE(due, 4096);
  EXPECT_LT(sent, due);
  EXPECT_EQ(agent.get("GET /index.html"), ok(kIndex));
  EXPECT_TRUE(agent.proc().running());
}

TEST_F(HttpGet, APeerThatStopsReadingIsLetGoAfterTheReceiveWindow) {
  dir.write("www/big.bin", bytes_of(16 << 20));
  Agent agent(dir, {"-base", www, "-rxto", "1"});
  ASSERT_TRUE(agent.up());
  int fd = e2e::connect_tcp(agent.port());
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string req = "GET /big.bin";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  // The peer stays connected and reads nothing: the next request is still served.
  EXPECT_TRUE(agent.proc().wait_output("GET(send(" + www + "/big.bin:"));
  EXPECT_EQ(agent.get("GET /index.html"), ok(kIndex));
  close(fd);
  EXPECT_TRUE(agent.proc().running());
}

}  // namespace
