// The activity log: its lines, open modes, LOGSIZE and LOGREAD.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent_support.h"
#include "tests/fc_support.h"

namespace {

using agent::Agent;

// The name the agent finds for 127.0.0.1: its reverse entry, else the address.
std::string loopback_name() {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof(sin), host, sizeof(host), nullptr, 0,
                  NI_NAMEREQD) == 0)
    return host;
  return "127.0.0.1";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const char* kStamp = "[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

TEST(ActivityLog, StartRequestsInvalidMessagesAndHalt) {
  e2e::TempDir d;
  d.write("a.log", "");
  // 0x1 Started, 0x10 INVMSG, 0x20 REV, 0x40 ECHO, 0x80 STATS, 0x200 CONFIG, 0x100000
  // LOGSIZE/LOGREAD
  Agent a({"-log", d.file("a.log"), "-lf", "0x1002F1"});
  ASSERT_TRUE(a.up());
  for (const char* r :
       {"REV", "ECHO hi", "STATS REV", "CONFIG", "LOGSIZE", "LOGREAD 0 1", "what?", "\nREV"})
    a.req(r);
  EXPECT_EQ(a.halt(), 0);
  std::string peer = loopback_name();
  std::vector<std::string> want = {
      std::string("\\*\\*\\*\\*\\* Started - ") + kStamp + " - \\*\\*\\*\\*\\*",
      std::string(kStamp) + ": " + peer + " - REV",
      std::string(kStamp) + ": " + peer + " - ECHO hi",
      std::string(kStamp) + ": " + peer + " - STATS REV",
      std::string(kStamp) + ": " + peer + " - CONFIG",
      std::string(kStamp) + ": " + peer + " - LOGSIZE",
      std::string(kStamp) + ": " + peer + " - LOGREAD 0 1",
      std::string(kStamp) + ": " + peer + " - INVMSG\\(1\\): what\\?",
      std::string(kStamp) + ": " + peer + " - INVMSG\\(2\\): ",
      std::string(kStamp) + ": \\*\\*\\*\\*\\* Halted - signal\\(15\\) \\*\\*\\*\\*\\*",
  };
  std::string text = d.read("a.log");
  std::vector<std::string> got = lines(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_TRUE(std::regex_match(got[i], std::regex(want[i]))) << got[i];
  EXPECT_EQ(text.back(), '\n');
}

TEST(ActivityLog, FlagsChooseWhatIsLogged) {
  e2e::TempDir d;
  d.write("a.log", "before\n");
  Agent a({"-log", d.file("a.log"), "-lf", "0x20"});  // REV only; no Started line
  ASSERT_TRUE(a.up());
  a.req("ECHO x");
  a.req("REV");
  a.req("nope");
  EXPECT_EQ(a.halt(), 0);
  std::vector<std::string> got = lines(d.read("a.log"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "before");  // append mode keeps the old lines
  EXPECT_NE(got[1].find(" - REV"), std::string::npos);
  EXPECT_NE(got[2].find("Halted - signal(15)"), std::string::npos);
}

TEST(ActivityLog, OpenModes) {
  e2e::TempDir d;
  {  // rotate: the log moves to .old, replacing the old one; a new log starts
    d.write("r.log", "current\n");
    d.write("r.log.old", "older\n");
    Agent a({"-log", d.file("r.log"), "-lo", "2", "-lf", "1"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.halt(), 0);
    EXPECT_EQ(d.read("r.log.old"), "current\n");
    EXPECT_EQ(d.read("r.log").rfind("***** Started - ", 0), 0u);
  }
  {  // rotate without a file: created
    Agent a({"-log", d.file("new.log"), "-lo", "2", "-lf", "1"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.halt(), 0);
    EXPECT_EQ(d.read("new.log").rfind("***** Started - ", 0), 0u);
  }
  {  // truncate
    d.write("t.log", "gone\n");
    Agent a({"-log", d.file("t.log"), "-lo", "1"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.halt(), 0);
    std::string text = d.read("t.log");
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find("Halted"), std::string::npos);
  }
  for (const char* mode :
       {"0", "1"}) {  // a missing file is not created: the agent runs without a log
    std::string name = d.file(std::string("missing") + mode + ".log");
    Agent a({"-log", name, "-lo", mode});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.req("LOGSIZE"), "Error:  2 - No such file or directory");
    EXPECT_EQ(a.halt(), 0);
    EXPECT_NE(a.proc().out().find("zul_fopen() Error opening file: " + name +
                                  "\nError 2: No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(access(name.c_str(), F_OK), -1);
  }
}

// A log name that is a symbolic link: refused like a FIFO, the agent runs without that log
// and the file it points at is left alone; with LogLinks enabled the link is followed.
TEST(ActivityLog, SymbolicLinkNameRefusedUnlessAllowed) {
  e2e::TempDir d;
  d.write("target.log", "kept\n");
  const std::string link = d.file("link.log");
  ASSERT_EQ(symlink(d.file("target.log").c_str(), link.c_str()), 0);
  for (const char* mode : {"0", "1", "2"}) {
    Agent a({"-log", link, "-lo", mode, "-lf", "1"});
    ASSERT_TRUE(a.up());
    EXPECT_EQ(a.halt(), 0);
    EXPECT_NE(a.proc().out().find("zul_fopen() Error opening file: " + link +
                                  "\nError: not a regular file (a symbolic link)\n"),
              std::string::npos)
        << a.proc().out();
    EXPECT_EQ(d.read("target.log"), "kept\n") << mode;
  }
  Agent a({"-log", link, "-lf", "1", "-ll", "yes"});
  ASSERT_TRUE(a.up());
  EXPECT_NE(a.req("CONFIG").find(";LogLinks;enabled;"), std::string::npos);
  EXPECT_EQ(a.halt(), 0);
  std::string text = d.read("target.log");
  EXPECT_EQ(text.rfind("kept\n***** Started - ", 0), 0u) << text;
}

// Waits until the process has written text on standard error.
bool wait_err(const e2e::Process& p, const std::string& text) {
  for (int i = 0; i < 1000; i++) {
    if (p.err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A small tmpfs of its own, unmounted when the test ends.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    error_ = mounted_ ? "" : strerror(errno);
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Fills every free byte with one file; false when it cannot.
  bool fill(const std::string& name) {
    int fd = open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return false;
    std::string block(4096, 'f');
    size_t room = block.size();
    while (room > 0) {
      ssize_t n = write(fd, block.data(), room);
      if (n < 0 && errno == ENOSPC) room /= 2;  // down to the last byte
      if (n < 0 && errno != ENOSPC) break;
    }
    close(fd);
    return room == 0;
  }

 private:
  std::string path_, error_;
  bool mounted_ = false;
};

// A log on a full filesystem: the failure is reported once, the entries written meanwhile are
// counted, and when there is room again the cut line is ended and one line says how many were
// lost: every request is either in the log or counted.
TEST(ActivityLog, FullFilesystemLosesNothingSilently) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  e2e::TempDir d;
  SmallFilesystem fs(d.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.error();
  const std::string log = d.file("small/a.log");
  e2e::write_file(log, "");
  Agent a({"-log", log, "-lf", "0x21"});
  ASSERT_TRUE(a.up());
  ASSERT_TRUE(fs.fill("filler"));
  // More than the page the log holds already can take: the rest cannot be written.
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; i++) ASSERT_EQ(a.req("REV " + std::to_string(i)), "3.3 Build 40");
  const std::string failed = "kavond: activity log " + log +
                             ": write failed (No space left on device); lost entries are counted "
                             "until writing works again\n";
  ASSERT_TRUE(wait_err(a.proc(), failed)) << a.proc().err();
  ASSERT_EQ(unlink(d.file("small/filler").c_str()), 0);
  ASSERT_EQ(a.req("REV back"), "3.3 Build 40");
  EXPECT_EQ(a.halt(), 0);

  std::string err = a.proc().err();
  EXPECT_EQ(err.find(failed), err.rfind(failed)) << "reported once: " << err;
  std::vector<std::string> got = lines(d.read("small/a.log"));
  ASSERT_GE(got.size(), 4u);
  const std::string peer = loopback_name();
  std::regex stamp(std::string("^") + kStamp + ": ");
  std::regex loss(
      std::string("^") + kStamp +
      ": \\*\\*\\*\\*\\* ([0-9]+) entries lost \\(No space left on device\\) \\*\\*\\*\\*\\*$");
  size_t at = 1;  // after the Started line
  int logged = 0;
  while (at < got.size() && got[at].size() > 22 &&
         got[at].substr(22) == peer + " - REV " + std::to_string(logged)) {
    EXPECT_TRUE(std::regex_search(got[at], stamp)) << got[at];
    at++, logged++;
  }
  ASSERT_LT(logged, kRequests) << "the filesystem never filled";
  // At most one line cut where the room ended, then the loss line.
  std::smatch m;
  if (!std::regex_match(got[at], m, loss)) at++;
  ASSERT_LT(at, got.size());
  ASSERT_TRUE(std::regex_match(got[at], m, loss)) << got[at];
  int lost = std::stoi(m[1]);
  EXPECT_EQ(logged + lost, kRequests);
  EXPECT_NE(err.find("kavond: activity log " + log + ": writing works again; " +
                     std::to_string(lost) + " entries lost\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(got.size(), at + 3);
  EXPECT_EQ(got[at + 1].substr(22), peer + " - REV back");
  EXPECT_EQ(got[at + 2].substr(22), "***** Halted - signal(15) *****");
}

// True when text holds no control character but the tab and the line feed.
bool plain(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return false;
  return true;
}

TEST(ActivityLog, OutsideTextsStayOnOneLineWithTheirControlCharactersEscaped) {
  e2e::TempDir d;
  d.write("a.log", "");
  // 0x10 INVMSG, 0x20 REV, 0x100 object lookups, 0x10000 FCGET.
  Agent a({"-log", d.file("a.log"), "-lf", "0x10130", "-fcget", "yes", "-d", "0x8"});
  ASSERT_TRUE(a.up());
  const std::string oid = ".1.3.6.1.4.1.32473.3.9\x1b[2J";
  for (const std::string& r :
       {std::string("REV\x1b[31mred\x07\x7f\tend"), std::string("REV\r\nforged: line"),
        std::string("REV\xc2\x9b"
                    "2J\xe2\x80\xae"
                    "txt.exe\x9b"),
        std::string("\001\002bogus"), "FCGET " + oid})
    a.req(r);
  EXPECT_EQ(a.halt(), 0);
  std::string text = d.read("a.log");
  EXPECT_TRUE(plain(text)) << text;
  std::string peer = loopback_name();
  std::vector<std::string> want = {
      peer + " - REV\\x1b[31mred\\x07\\x7f\tend",  // the tab as it is
      peer + " - REV",
      peer + " - REV\\xc2\\x9b2J\\xe2\\x80\\xaetxt.exe\\x9b",  // C1 and a direction override
      peer + " - INVMSG(1): \\x01\\x02bogus",
      peer + " - FCGET .1.3.6.1.4.1.32473.3.9\\x1b[2J",
      "snd_oid: OID buf: .1.3.6.1.4.1.32473.3.9\\x1b[2J",
      "***** Halted - signal(15) *****",
  };
  std::vector<std::string> got = lines(text);
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_GT(got[i].size(), 22u);
    EXPECT_EQ(got[i].substr(22), want[i]);
  }
  // The debug copy of a request line is the line as written.
  EXPECT_NE(a.proc().out().find(" - REV\\x1b[31mred\\x07\\x7f\tend\n"), std::string::npos);
}

TEST(EventLog, DriverAndStationTextsStayOneEntry) {
  fc::System sys;
  ASSERT_TRUE(sys.up());
  // A station's text, quoted so that it may hold a tab.
  EXPECT_EQ(sys.set("5.3.0 3 8 \"bell\x07 and\ttab\x1b[0m\" -1"), "ok");
  // A driver event whose text holds a line end and what looks like a second entry.
  std::string text = "Link down\nDec 24 00:00:00 2001 ZUL ALARM: forged";
  std::string hex = fc::le32(411) + fc::le32(0);
  for (size_t i = 0; i < 80; i++) {
    char b[3];
    snprintf(b, sizeof b, "%02X", i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    hex += b;
  }
  EXPECT_EQ(sys.ctl("send FC_LOG_MSG " + hex).rfind("ok", 0), 0u);
  ASSERT_TRUE(sys.wait_fclog("DRV NOTCE: "));
  ASSERT_EQ(sys.halt(), 0);
  std::string log = sys.fclog();
  EXPECT_TRUE(plain(log)) << log;
  EXPECT_NE(log.find(" HMS NOTCE: bell\\x07 and\ttab\\x1b[0m\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" DRV NOTCE: Link down\\x0aDec 24 00:00:00 2001 ZUL ALARM: forged\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\nDec 24"), std::string::npos);
}

TEST(LogRequests, SizeAndWindows) {
  e2e::TempDir d;
  std::string body;
  for (int i = 0; i < 600; i++) body += "line " + std::to_string(1000 + i) + "\n";  // 6000 bytes
  d.write("a.log", body);
  Agent a({"-log", d.file("a.log")});
  ASSERT_TRUE(a.up());
  std::string size = std::to_string(body.size());
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"LOGSIZE", size},
      {"LOGSIZE ", "Error: syntax"},
      {"LOGSIZEX", "Error: syntax"},
      {"LOGREAD", "Error: syntax"},
      {"LOGREAD 0", "Error: syntax"},
      {"LOGREAD 0 10", body.substr(0, 10)},
      {"LOGREAD 0 10 5", body.substr(0, 10)},
      {"LOGREAD 0x0 010", body.substr(0, 8)},
      {"LOGREAD 5,3", body.substr(5, 3)},
      {"LOGREAD 0 100000", body.substr(0, 4095)},
      {"LOGREAD 5990 100", body.substr(5990)},
      {"LOGREAD " + size + " 5", "Error: zul_fread() Read failed"},
      {"LOGREAD 0 0", "Error: zul_fread() Read failed"},
      {"STATS LOGSIZE", "LOGSIZE;3;LOGREAD;10"},
  };
  for (const auto& c : cases) EXPECT_EQ(a.req(c.request), c.reply) << c.request;
}

TEST(LogRequests, WithoutALogFile) {
  Agent a;
  ASSERT_TRUE(a.up());
  EXPECT_EQ(a.req("LOGSIZE"), "Error:  2 - No such file or directory");
  EXPECT_EQ(a.req("LOGREAD 0 10"), "Error: zul_fread() fn=NULL|EMPTY");
}

TEST(LogRequests, EmptyReplyIsOneZeroByte) {
  e2e::TempDir d;
  d.write("z.log", std::string("\0abc", 4));
  Agent a({"-log", d.file("z.log")});
  ASSERT_TRUE(a.up());
  EXPECT_EQ(a.req("LOGREAD 0 4"), std::string(1, '\0'));
}

}  // namespace
