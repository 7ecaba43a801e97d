// Request paths opened beneath the web root, by both ways of keeping them there: symbolic
// links out of it (to a file, to a directory, absolute and relative) refused, links that stay
// inside it followed.
#include "agent/server/httpopen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class HttpOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavond_httpopenXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    www_ = dir_ + "/www";
    for (const char* d : {"/www", "/www/sub", "/outside"}) mkdir((dir_ + d).c_str(), 0755);
    std::ofstream(www_ + "/index.html") << "index";
    std::ofstream(www_ + "/sub/a.htm") << "a";
    std::ofstream(dir_ + "/outside/secret.txt") << "secret";
    const std::pair<std::string, std::string> links[] = {
        {"out_file", "../outside/secret.txt"},
        {"out_abs", dir_ + "/outside/secret.txt"},
        {"out_dir", "../outside"},
        {"etc", "/etc"},
        {"environ", "/proc/self/environ"},
        {"in_file", "index.html"},
        {"in_dir", "sub"},
        {"sub/up", "../index.html"},
        {"in_abs", www_ + "/index.html"},
        {"loop", "loop"},
    };
    for (const auto& [name, target] : links)
      ASSERT_EQ(symlink(target.c_str(), (www_ + "/" + name).c_str()), 0) << name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file's text, or "errno N".
  std::string read(const char* path, http_beneath_how how) {
    int fd = http_open_beneath(www_.c_str(), path, how);
    if (fd < 0) return "errno " + std::to_string(errno);
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    close(fd);
    return n < 0 ? "read error" : std::string(buf, static_cast<size_t>(n));
  }

  std::string dir_, www_;
};

TEST_F(HttpOpen, OnlyFilesThatResolveUnderTheBase) {
  const std::string outside = "errno " + std::to_string(EXDEV);
  const std::string missing = "errno " + std::to_string(ENOENT);
  struct Case {
    const char* path;
    std::string beneath, realpath;  // by openat2, by the resolved path
  } cases[] = {
      {"/index.html", "index", "index"},
      {"//sub//a.htm", "a", "a"},
      {"/in_file", "index", "index"},
      {"/in_dir/a.htm", "a", "a"},
      {"/sub/up", "index", "index"},
      {"/missing.html", missing, missing},
      {"/out_file", outside, outside},
      {"/out_abs", outside, outside},
      {"/out_dir/secret.txt", outside, outside},
      {"/etc/passwd", outside, outside},
      {"/environ", outside, outside},
      {"/sub/../../outside/secret.txt", outside, outside},
      // An absolute link is never followed beneath; the resolved path stays under the base.
      {"/in_abs", outside, "index"},
      {"/loop", "errno " + std::to_string(ELOOP), "errno " + std::to_string(ELOOP)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.path, HTTP_BENEATH), c.beneath) << c.path;
    EXPECT_EQ(read(c.path, HTTP_REALPATH), c.realpath) << c.path;
  }
}

TEST(HttpOpenErrors, ShortOfDescriptorsOrMemoryIsNotAMissingFile) {
  for (int e : {EMFILE, ENFILE, ENOMEM}) EXPECT_TRUE(http_out_of_resources(e)) << e;
  for (int e : {ENOENT, EACCES, EXDEV, ELOOP, EISDIR}) EXPECT_FALSE(http_out_of_resources(e)) << e;
}

}  // namespace
