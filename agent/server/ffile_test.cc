// Log file primitives: open modes, writes, size and window reads.
#include "agent/server/ffile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/server/config.h"
#include "agent/server/util.h"

namespace {

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavond_ffileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    name_ = dir_ + "/a.log";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string get(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Rotates name, writes "fresh" into the new file and checks both files.
  void rotate_and_check(const std::string& name) {
    int fd = zul_fopen(name.c_str(), ZUL_OPEN_ROTATE);
    ASSERT_GE(fd, 0);
    zul_fwrbuf(fd, "fresh\n");
    zul_fclose(fd);
    EXPECT_EQ(get(name + ".old"), "current\n");
    EXPECT_EQ(get(name), "fresh\n");
  }
  std::string dir_, name_;
};

TEST_F(LogFile, AppendAndTruncateNeedAnExistingFile) {
  EXPECT_EQ(zul_fopen(name_.c_str(), ZUL_OPEN_APPEND), -1);
  EXPECT_EQ(zul_fopen(name_.c_str(), ZUL_OPEN_TRUNCATE), -1);
  EXPECT_EQ(zul_fopen(name_.c_str(), 7), -1);
  EXPECT_EQ(access(name_.c_str(), F_OK), -1);
  EXPECT_EQ(zul_fopen("", ZUL_OPEN_ROTATE), -1);
  EXPECT_EQ(zul_fopen(nullptr, ZUL_OPEN_ROTATE), -1);
}

TEST_F(LogFile, AppendKeepsAndTruncateEmpties) {
  put(name_, "old\n");
  int fd = zul_fopen(name_.c_str(), ZUL_OPEN_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(zul_fwrbuf(fd, "new\n"), 4);
  EXPECT_EQ(zul_fwrbuf(fd, ""), 0);
  EXPECT_EQ(zul_flush(fd), 0);
  zul_fclose(fd);
  EXPECT_EQ(get(name_), "old\nnew\n");
  fd = zul_fopen(name_.c_str(), ZUL_OPEN_TRUNCATE);
  ASSERT_GE(fd, 0);
  zul_fwrbuf(fd, "x");
  zul_fclose(fd);
  EXPECT_EQ(get(name_), "x");
}

TEST_F(LogFile, RotateMovesTheLogToOldAndStartsAnew) {
  put(name_, "current\n");
  put(name_ + ".old", "older\n");
  rotate_and_check(name_);
  struct stat st;
  ASSERT_EQ(stat(name_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // never group or world writable
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

TEST_F(LogFile, RotateOfTheLongestNameMovesItToOld) {
  // A name of 255 characters (the longest text setting) under nested directories.
  std::string name = dir_;
  while (name.size() < 255 - 41) {
    name += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  }
  name += "/" + std::string(255 - name.size() - 1, 'f');
  ASSERT_EQ(name.size(), 255u);
  put(name, "current\n");
  put(name.substr(0, 253) + ".o", "bystander\n");  // what a cut ".old" name would hit
  rotate_and_check(name);
  EXPECT_EQ(get(name.substr(0, 253) + ".o"), "bystander\n");
}

TEST_F(LogFile, ClosedDescriptorIsANoOp) {
  EXPECT_EQ(zul_fwrbuf(-1, "x"), -1);
  EXPECT_EQ(zul_ftimed(-1, "x"), -1);
  EXPECT_EQ(zul_flush(-1), -1);
  zul_fclose(-1);
}

TEST_F(LogFile, TimedLineHasTheStampAndNoAddedLineEnd) {
  put(name_, "");
  int fd = zul_fopen(name_.c_str(), ZUL_OPEN_APPEND);
  EXPECT_EQ(zul_ftimed(fd, "hello\n"), 20 + 2 + 6);
  EXPECT_EQ(zul_ftimed(fd, nullptr), -1);
  zul_fclose(fd);
  std::string line = get(name_);
  ASSERT_EQ(line.size(), 28u);
  EXPECT_EQ(line.substr(20), ": hello\n");
}

TEST_F(LogFile, SizeAndErrors) {
  put(name_, "12345");
  char dest[256];
  EXPECT_EQ(zul_fsize(name_.c_str(), dest, sizeof dest), 1);
  EXPECT_STREQ(dest, "5");
  zul_fsize((dir_ + "/missing").c_str(), dest, sizeof dest);
  EXPECT_STREQ(dest, "Error:  2 - No such file or directory");
  zul_fsize(nullptr, dest, sizeof dest);
  EXPECT_STREQ(dest, "Error: fn=NULL");
  // A small buffer gets the text cut and terminated, nothing written past it.
  memset(dest, 'Z', sizeof dest);
  EXPECT_EQ(zul_fsize((dir_ + "/missing").c_str(), dest, 10), 9);
  EXPECT_STREQ(dest, "Error:  2");
  EXPECT_EQ(dest[10], 'Z');
}

TEST_F(LogFile, WindowReads) {
  put(name_, "0123456789");
  char dest[65];  // one byte past the largest size, to see that nothing is written there
  struct Case {
    const char* name;
    uint32_t off, count;
    size_t size;  // of dest
    const char* want;
  } cases[] = {
      {name_.c_str(), 0, 4, 64, "0123"},
      {name_.c_str(), 8, 100, 64, "89"},
      {name_.c_str(), 10, 5, 64, "Error: zul_fread() Read failed"},
      {name_.c_str(), 3000, 5, 64, "Error: zul_fread() Read failed"},
      {name_.c_str(), 0, 0, 64, "Error: zul_fread() Read failed"},
      {"", 0, 5, 64, "Error: zul_fread() fn=NULL|EMPTY"},
      {nullptr, 0, 5, 64, "Error: zul_fread() fn=NULL|EMPTY"},
      {"/nonexistent/x", 0, 5, 64, "Error: zul_fread() Open failed"},
      // Bounded by dest: the count and the error texts are cut to fit.
      {name_.c_str(), 0, 100, 5, "0123"},
      {"/nonexistent/x", 0, 5, 12, "Error: zul_"},
  };
  for (const auto& c : cases) {
    memset(dest, 'Z', sizeof(dest));
    zul_fread(c.name, c.off, c.count, dest, c.size);
    EXPECT_STREQ(dest, c.want) << c.off << "/" << c.count;
    EXPECT_EQ(dest[c.size], 'Z') << c.off << "/" << c.count;
  }
}

TEST_F(LogFile, TimedLineCutAtItsRoomStillEnds) {
  put(name_, "");
  int fd = zul_fopen(name_.c_str(), ZUL_OPEN_APPEND);
  std::string text(5000, 'x');
  text += "\n";
  EXPECT_EQ(zul_ftimed(fd, text.c_str()), 4095);
  zul_ftimed(fd, "next\n");
  zul_fclose(fd);
  std::string log = get(name_);
  ASSERT_EQ(log.size(), 4095u + 27u);
  EXPECT_EQ(log[4094], '\n');
  EXPECT_EQ(log.substr(4095 + 20), ": next\n");
}

TEST_F(LogFile, OnlyRegularFilesAreOpenedAndNothingIsRotatedAside) {
  const std::string fifo = dir_ + "/fifo", sub = dir_ + "/sub";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  struct Case {
    std::string name;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {sub, "a directory"}, {"/dev/null", "a device"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(zul_irregular(c.name.c_str()), c.kind);
    for (uint32_t mode : {ZUL_OPEN_APPEND, ZUL_OPEN_TRUNCATE, ZUL_OPEN_ROTATE})
      EXPECT_EQ(zul_fopen(c.name.c_str(), mode), -1) << c.name << " " << mode;
    const char* kind = nullptr;
    EXPECT_EQ(zul_open_regular(c.name.c_str(), O_RDONLY, &kind), -1);
    EXPECT_STREQ(kind, c.kind);
  }
  struct stat st;
  EXPECT_EQ(stat((fifo + ".old").c_str(), &st), -1);
  EXPECT_EQ(stat((sub + ".old").c_str(), &st), -1);
  EXPECT_EQ(zul_irregular(name_.c_str()), nullptr);  // nothing there
  put(name_, "x");
  EXPECT_EQ(zul_irregular(name_.c_str()), nullptr);
  const char* kind = "unset";
  int fd = zul_open_regular(name_.c_str(), O_RDONLY, &kind);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(kind, nullptr);
  close(fd);
}

// A log name that is a symbolic link would append to, truncate or rotate whatever it
// points at: refused in every mode unless LogLinks is enabled.
TEST_F(LogFile, SymbolicLinksAreRefusedUnlessAllowed) {
  const std::string target = dir_ + "/target", link = dir_ + "/link.log";
  put(target, "kept\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_STREQ(zul_irregular(link.c_str(), false), "a symbolic link");
  EXPECT_EQ(zul_irregular(link.c_str()), nullptr);  // followed: a regular file
  for (uint32_t mode : {ZUL_OPEN_APPEND, ZUL_OPEN_TRUNCATE, ZUL_OPEN_ROTATE}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(zul_fopen(link.c_str(), mode), -1) << mode;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zul_fopen() Error opening file: " + link +
                  "\nError: not a regular file (a symbolic link)\n");
  }
  EXPECT_EQ(get(target), "kept\n");
  struct stat st;
  EXPECT_EQ(lstat((link + ".old").c_str(), &st), -1);
  const char* kind = nullptr;
  EXPECT_EQ(zul_open_regular(link.c_str(), O_RDONLY, &kind, false), -1);
  EXPECT_STREQ(kind, "a symbolic link");

  link_cfg = 0;  // LogLinks enabled: the link is followed
  int fd = zul_fopen(link.c_str(), ZUL_OPEN_APPEND);
  ASSERT_GE(fd, 0);
  zul_fwrbuf(fd, "more\n");
  zul_fclose(fd);
  EXPECT_EQ(get(target), "kept\nmore\n");
  link_cfg = 1;
}

int test_loss_line(char* dest, size_t size, uint32_t lost, int err) {
  return snprintf(dest, size, "%u lost (%s)\n", lost, strerror(err));
}

std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A write cut by the file size limit, a failed one, then room again; and a device that is
// always full, then a file that takes the writes.
TEST(LogWriter, FailedAndCutWritesAreReportedCountedAndEndedByTheLossLine) {
  zul_log_writer writer("test log", "T", test_loss_line);
  char tmpl[] = "/tmp/kavond_writerXXXXXX";
  int file = mkstemp(tmpl);
  ASSERT_GE(file, 0);
  // The limit holds for every file of the process, the captured standard error too: room
  // for that, and for 10 bytes more of the log.
  constexpr int kFilled = 4086;
  const std::string filler(kFilled, 'x');
  ASSERT_EQ(write(file, filler.data(), kFilled), kFilled);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = kFilled + 10;
  void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string entry = std::string(59, 'e') + "\n";

  testing::internal::CaptureStderr();
  EXPECT_EQ(writer.write(file, entry.data(), entry.size()), -1);
  EXPECT_EQ(writer.write(file, "two\n", 4), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "kavond: test log T: write failed (File too large); lost entries are counted until "
            "writing works again\n");
  EXPECT_EQ(file_text(tmpl), filler + std::string(10, 'e'));

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, was);
  testing::internal::CaptureStderr();
  EXPECT_EQ(writer.write(file, "three\n", 6), 6);
  EXPECT_EQ(writer.write(file, "four\n", 5), 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kavond: test log T: writing works again; 2 entries lost\n");
  // The cut entry ends on its own line; nothing is glued to it.
  EXPECT_EQ(file_text(tmpl),
            filler + std::string(10, 'e') + "\n2 lost (File too large)\nthree\nfour\n");
  close(file);

  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  file = open(tmpl, O_WRONLY | O_TRUNC);
  ASSERT_GE(file, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(zul_fwrbuf(full, "lost\n", &writer), -1);
  EXPECT_EQ(zul_ftimed(full, "lost too\n", &writer), static_cast<int>(strlen(ourtime())) + 2 + 9);
  EXPECT_EQ(zul_fwrbuf(file, "back\n", &writer), 5);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("write failed (No space left on device)"), std::string::npos) << err;
  EXPECT_NE(err.find("writing works again; 2 entries lost\n"), std::string::npos) << err;
  EXPECT_EQ(file_text(tmpl), "2 lost (No space left on device)\nback\n");  // nothing was cut
  close(file);
  close(full);
  unlink(tmpl);
}

TEST(Escape, ControlCharactersButTheTabBecomeHexEscapes) {
  struct Case {
    std::string text;
    bool keep_lf;
    std::string want;
  } cases[] = {
      {"plain text, tabs\tand all of ~!\"#$%&'()*+-./:;<=>?@[\\]^_`{|}", false,
       "plain text, tabs\tand all of ~!\"#$%&'()*+-./:;<=>?@[\\]^_`{|}"},
      {"a\nb\rc", false, "a\\x0ab\\x0dc"},
      {"a\nb\rc", true, "a\nb\\x0dc"},
      {std::string("\x1b[31m\x07\x7f\x01", 8), false, "\\x1b[31m\\x07\\x7f\\x01"},
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},  // bytes above 0x7f are text
      {"", false, ""},
      // C1 controls in UTF-8 (NEL, CSI), at the ends of the range and beside it.
      {"a\xc2\x85"
       "b\xc2\x9b"
       "31m",
       false, "a\\xc2\\x85b\\xc2\\x9b31m"},
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc2\x7f", false, "\\xc2\\x80\\xc2\\x9f\xc2\xa0\xc2\\x7f"},
      // The direction overrides and isolates, and their neighbours.
      {"x\xe2\x80\xae"
       "evil",
       false, "x\\xe2\\x80\\xaeevil"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", false,
       "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"\xe2\x81\xa6\xe2\x81\xa9", false, "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", false,
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", false, "\xe2\x82\xac \xf0\x9f\x98\x80"},  // euro, emoji
      // Bytes outside UTF-8: 0x80 to 0x9F are C1 controls of an 8-bit text; others are text.
      {"\x9b"
       "2J\x85",
       false, "\\x9b2J\\x85"},
      {"Ma\xdf\xe9 \xa0\xff", false, "Ma\xdf\xe9 \xa0\xff"},
      // Malformed sequences: an overlong NEL, a surrogate, a cut sequence at the end.
      {"\xe0\x82\x85", false, "\xe0\\x82\\x85"},
      {"\xed\xa0\x80", false, "\xed\xa0\\x80"},
      {"\xe2\x80", false, "\xe2\\x80"},
  };
  for (const Case& c : cases) {
    char out[128];
    size_t n = zul_escape(c.text.c_str(), out, sizeof out, c.keep_lf);
    EXPECT_EQ(std::string(out), c.want) << c.text;
    EXPECT_EQ(n, c.want.size());
  }
  // Cut where the room ends, never inside an escape.
  char small[7];
  EXPECT_EQ(zul_escape("ab\033cd", small, sizeof small, false), 6u);
  EXPECT_STREQ(small, "ab\\x1b");
  EXPECT_EQ(zul_escape("abcd\x1b", small, sizeof small, false), 4u);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(zul_escape("abc", small, 0, false), 0u);
  // ... nor inside a character of several bytes.
  EXPECT_EQ(zul_escape("abcd\xc3\xa9", small, sizeof small, false), 6u);
  EXPECT_EQ(zul_escape("abcde\xc3\xa9", small, sizeof small, false), 5u);
  EXPECT_EQ(zul_escape("a\xe2\x80\xae", small, sizeof small, false), 1u);
}

}  // namespace
