// Option conversions, the configuration file reader and the CONFIG pairs.
#include "agent/server/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/server/builtin.h"
#include "agent/server/cfgcheck.h"
#include "agent/server/cfgread.h"
#include "agent/server/process.h"

namespace {

TEST(Enable, WordsThatEnable) {
  for (const char* w :
       {"true", "on", "yes", "enable", "enabled", "0", "TRUE", "On", "YeS", "ENABLE", "Enabled"})
    EXPECT_EQ(str2bool(w), 0u) << w;
  for (const char* w : {"1", "no", "enabledx", "", "off", "false", "00", "ye"})
    EXPECT_EQ(str2bool(w), 1u) << w;
  char buf[16];
  EXPECT_EQ(bool2str(0, buf), 7);
  EXPECT_STREQ(buf, "enabled");
  EXPECT_EQ(bool2str(5, buf), 8);
  EXPECT_STREQ(buf, "disabled");
}

TEST(Perms, LettersToBitsAndBack) {
  EXPECT_EQ(str2perms("rwx"), 0x70u);
  EXPECT_EQ(str2perms("R-X"), 0x50u);
  EXPECT_EQ(str2perms("w"), 0x20u);
  EXPECT_EQ(str2perms(""), 0u);
  EXPECT_EQ(str2perms("abc"), 0u);
  char buf[8];
  EXPECT_EQ(perms2str(0x70, buf), 3);
  EXPECT_STREQ(buf, "rwx");
  perms2str(0x40, buf);
  EXPECT_STREQ(buf, "r--");
  perms2str(0x30, buf);
  EXPECT_STREQ(buf, "-wx");
}

TEST(Numbers, BaseFollowsThePrefix) {
  EXPECT_EQ(str2num("0x41"), 0x41u);
  EXPECT_EQ(str2num("010"), 8u);
  EXPECT_EQ(str2num("5678"), 5678u);
  EXPECT_EQ(str2num("abc"), 0u);
  EXPECT_EQ(str2num("-1"), 0xFFFFFFFFu);
}

TEST(Store, TextIsCutTo255Characters) {
  std::string longtext(400, 'a');
  copt_store(copt_find_key("BaseDir"), longtext.c_str());
  EXPECT_EQ(std::string(htmlbase), std::string(255, 'a'));
  copt_store(copt_find_key("BaseDir"), "");
}

TEST(Table, RowsInOrderWithSwitchesAndKinds) {
  const char* keys[] = {"ConfName",    "Port",        "BaseDir",     "ClassDir",   "ImageDir",
                        "DefaultHtml", "ErrorHtml",   "Debug",       "GetReq",     "RevReq",
                        "EchoReq",     "StatsReq",    "DebugReq",    "ConfReq",    "LogFile",
                        "LogOpen",     "LogFlags",    "FcLogFile",   "FcLogOpen",  "FcLogFlags",
                        "LogLinks",    "FcGetReq",    "FcSetReq",    "RecvTimeOut", "PeerMaxConn",
                        "SendTimeOut", "ListenAddr",  "ConfCheck"};
  int i = 0;
  for (const copt_entry* row = copts; row->key != nullptr; row++, i++) {
    ASSERT_LT(i, int(std::size(keys)));
    EXPECT_STREQ(row->key, keys[i]);
    EXPECT_NE(row->opt, nullptr);
    EXPECT_NE(row->desc, nullptr);
  }
  EXPECT_EQ(i, int(std::size(keys)));
  EXPECT_EQ(copt_find_opt("-fcget")->target, &fcg_cfg);
  EXPECT_EQ(copt_find_opt("-rxto")->type & COPT_KIND, COPT_INT);
  EXPECT_EQ(copt_find_opt("-peermax")->target, &peer_maxconn);
  EXPECT_EQ(copt_find_opt("-txto")->target, &sock_txto);
  EXPECT_EQ(copt_find_opt("-addr")->type & COPT_KIND, COPT_STR);
  EXPECT_EQ(copt_find_key("port"), nullptr);  // keys are case-sensitive
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavond_cfgXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    httpport = 0;
    htmlbase[0] = '\0';
    fcg_cfg = 1;
    sock_rxto = 12;
    logflg = 0;
  }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const std::string& text) {
    FILE* f = fopen(path_.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  std::string path_;
};

TEST_F(ConfigFile, ReadsKeysWithEverySeparatorAndSkipsTheRest) {
  write(
      "# comment\n"
      "\n"
      "\r\n"
      "Port 5678\n"
      "BaseDir,\"/srv/www\" ignored\n"
      "FcGetReq;yes\n"
      "RecvTimeOut|0x3\n"
      "LogFlags\t010\n"
      "Unknown 1\n"
      "Lonely\n"
      "  # Debug 1\n"
      "port 99\n");
  EXPECT_EQ(config(path_.c_str()), 0);
  EXPECT_EQ(httpport, 5678u);
  EXPECT_STREQ(htmlbase, "/srv/www");
  EXPECT_EQ(fcg_cfg, 0u);
  EXPECT_EQ(sock_rxto, 3u);
  EXPECT_EQ(logflg, 8u);
}

TEST_F(ConfigFile, EqualsSignIsNoSeparatorAndLastLineWins) {
  write("Port=5678\nRecvTimeOut 4\nRecvTimeOut 5\n");
  config(path_.c_str());
  EXPECT_EQ(httpport, 0u);
  EXPECT_EQ(sock_rxto, 5u);
}

TEST_F(ConfigFile, LongLinesAreReadIn127CharacterPieces) {
  // The second piece of the long line begins with the key: it is taken as a line.
  std::string line = "X" + std::string(126, 'y') + "Port 4321\n";
  write(line + "RecvTimeOut 7\n");
  config(path_.c_str());
  EXPECT_EQ(httpport, 4321u);
  EXPECT_EQ(sock_rxto, 7u);
}

// 0 and 1 read as the opposite of what an administrator means by them: an enable setting
// refuses both, from the file and from a switch, and keeps its value; the words stay.
TEST_F(ConfigFile, EnableSettingsRefuseZeroAndOne) {
  struct Case {
    const char* line;
    uint32_t fcg;  // FcGetReq after the line (starts disabled)
    const char* err;  // what standard error says, empty for nothing
  } cases[] = {
      {"FcGetReq 0\n", 1, ": FcGetReq 0 refused: write yes or no\n"},
      {"FcGetReq 1\n", 1, ": FcGetReq 1 refused: write yes or no\n"},
      {"FcGetReq yes\n", 0, ""},
      {"FcGetReq ENABLE\n", 0, ""},
      {"FcGetReq no\n", 1, ""},
      {"FcGetReq 00\n", 1, ""},
      {"LogFlags 0\n", 1, ""},  // a number setting takes 0
  };
  snprintf(pname, sizeof pname, "kavond");
  for (const Case& c : cases) {
    cfg_reset();
    fcg_cfg = 1;
    write(c.line);
    ::testing::internal::CaptureStderr();
    config(path_.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fcg_cfg, c.fcg) << c.line;
    EXPECT_EQ(cfg_refusals(), c.err[0] == '\0' ? 0 : 1) << c.line;
    EXPECT_EQ(err, c.err[0] == '\0' ? "" : "kavond: " + path_ + " line 1" + c.err) << c.line;
  }
  cfg_reset();
  char arg0[] = "kavond", sw[] = "-fcset", value[] = "1";
  char* argv[] = {arg0, sw, value, nullptr};
  ::testing::internal::CaptureStderr();
  copt_walk(3, argv);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kavond: -fcset: FcSetReq 1 refused: write yes or no\n");
  EXPECT_EQ(fcs_cfg, 1u);
  EXPECT_EQ(cfg_refusals(), 1);
  cfg_reset();
}

// Unknown keys are skipped as before, each named with its line; the pieces of a long line
// count as one line, and a misspelt key no longer passes unseen.
TEST_F(ConfigFile, UnknownKeysAreReportedWithTheirLine) {
  snprintf(pname, sizeof pname, "kavond");
  cfg_reset();
  write("# comment\n"
        "FcGetreq yes\n"
        "Port 5678\n"
        "X" + std::string(126, 'y') + "Bogus 1\n"
        "\n"
        "  # Debug 1\n"
        "Lonely\n"
        "Unknown\x1b]0;t 1\n");
  ::testing::internal::CaptureStderr();
  config(path_.c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string at = "kavond: " + path_ + " line ";
  EXPECT_EQ(err, at + "2: unknown key FcGetreq skipped\n" +
                     at + "4: unknown key Bogus skipped\n" +
                     at + "6: unknown key # skipped\n" +
                     at + "8: unknown key Unknown\\x1b]0 skipped\n");
  EXPECT_EQ(httpport, 5678u);
  EXPECT_EQ(fcg_cfg, 1u);
  EXPECT_EQ(cfg_refusals(), 0);
  cfg_reset();
}

TEST(ConfigMissing, StopsWithStatus1) {
  EXPECT_EXIT(config("/nonexistent/kavond.conf"), ::testing::ExitedWithCode(1), "");
}

TEST(ConfOut, PairsByKind) {
  static uint32_t num = 5678, flag = 1, perms = 0x50;
  static char text[COPT_STRLEN] = "/srv";
  const copt_entry table[] = {
      {"-a", "Num", &num, COPT_INT, "n"},      {"-b", "Text", text, COPT_STR, "t"},
      {"-c", "Flag", &flag, COPT_BOOL, "f"},   {"-d", "Perm", &perms, COPT_PERMS, "p"},
      {nullptr, nullptr, nullptr, 0, nullptr},
  };
  char out[256] = "garbage";
  int n = conf_out(table, out, sizeof(out));
  EXPECT_STREQ(out, "Num;5678 (0x162e);Text;/srv;Flag;disabled;Perm;r-x;");
  EXPECT_EQ(n, (int)strlen(out));
  num = 0xFFFFFFFF;
  conf_out(table, out, sizeof(out));
  EXPECT_EQ(std::string(out).substr(0, 21), "Num;-1 (0xffffffff);T");
  // Bounded by the destination size.
  char small[10];
  EXPECT_EQ(conf_out(table, small, sizeof(small)), 9);
  EXPECT_STREQ(small, "Num;-1 (0");
  const copt_entry empty[] = {{nullptr, nullptr, nullptr, 0, nullptr}};
  conf_out(empty, out, sizeof(out));
  EXPECT_STREQ(out, "");
}

}  // namespace
