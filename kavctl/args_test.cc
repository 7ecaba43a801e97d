// kavctl's command line: the forms it takes and the ones it refuses (usage errors).
#include "kavctl/args.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kavctl {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(Args, Forms) {
  Options o;
  std::string error;
  ASSERT_TRUE(
      parse_args(words("-t 2.5 node7:5679 get 3.1.0 .1.3.6.1.4.1.32473.3.4.1.0"), &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::get);
  EXPECT_EQ(o.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(o.target.host, "node7");
  EXPECT_EQ(o.target.port, 5679);
  EXPECT_EQ(o.args,
            (std::vector<std::string>{".1.3.6.1.4.1.32473.3.3.1.0", ".1.3.6.1.4.1.32473.3.4.1.0"}));

  // set and raw take their words as they are, options included.
  ASSERT_TRUE(parse_args(words("node7 set 5.3.0 3 8 Link+up -1"), &o, &error)) << error;
  EXPECT_EQ(o.command, Command::set);
  EXPECT_EQ(o.args, (std::vector<std::string>{".1.3.6.1.4.1.32473.3.5.3.0", "3 8 Link+up -1"}));
  ASSERT_TRUE(parse_args(words("node7 raw LOGREAD 0 100"), &o, &error)) << error;
  EXPECT_EQ(o.args, (std::vector<std::string>{"LOGREAD 0 100"}));
  ASSERT_TRUE(parse_args(words("node7 raw --json"), &o, &error)) << error;
  EXPECT_EQ(o.args, (std::vector<std::string>{"--json"}));

  ASSERT_TRUE(parse_args(words("[::1]:5679 -P4 -q tree --json"), &o, &error)) << error;
  EXPECT_EQ(o.command, Command::tree);
  EXPECT_EQ(o.target.host, "::1");
  EXPECT_EQ(o.parallel, 4u);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.json);

  ASSERT_TRUE(parse_args(words("node7 events -f --since=120 --interval 0.2"), &o, &error)) << error;
  EXPECT_TRUE(o.follow);
  EXPECT_EQ(o.since, 120u);
  EXPECT_EQ(o.interval, std::chrono::milliseconds(200));

  ASSERT_TRUE(parse_args(words("objects --json"), &o, &error)) << error;
  EXPECT_EQ(o.command, Command::objects);
  EXPECT_TRUE(o.json);
  ASSERT_TRUE(parse_args(words("--timeout=1 ::1 rev"), &o, &error)) << error;
  EXPECT_EQ(o.command, Command::rev);
  EXPECT_EQ(o.timeout, std::chrono::milliseconds(1000));

  for (const char* help : {"--help", "-h", "node7 get --help", "help"}) {
    ASSERT_TRUE(parse_args(words(help), &o, &error)) << help;
    EXPECT_EQ(o.command, Command::help) << help;
  }
  ASSERT_TRUE(parse_args(words("-V"), &o, &error));
  EXPECT_EQ(o.command, Command::version);
}

// The value of set is checked against the object's type in the agent's tables before
// anything is sent; coded values and event log sources and severities take their names.
TEST(Args, SetValuesByTheObjectsType) {
  const std::string p = ".1.3.6.1.4.1.32473.3.";
  const std::string port = "3.5.1.5.200000E08B012345", blocked = "4.9.1.3.1000000000000001.2000000000000002";
  struct Case {
    std::string line;
    const char* sent;  // the value as sent; null: refused
    const char* says;  // part of the refusal
  } cases[] = {
      {"node7 set " + port + " 0", "0", ""},
      {"node7 set " + port + " -1", "-1", ""},
      {"node7 set " + port + " Disabled", "3", ""},
      {"node7 set " + port + " standby", "2", ""},
      {"node7 set " + port + " banana", nullptr, "3.5.1.5 takes a number from -2147483648 to 2147483647 or a name (1 Active, 2 Standby, 3 Disabled"},
      {"node7 set " + port + " 1x", nullptr, "not \"1x\""},
      {"node7 set " + port + " 1 2", nullptr, "not \"1 2\""},
      {"node7 set " + port + " 99999999999", nullptr, "takes a number"},
      {"node7 set " + blocked + " banana", nullptr, "or a name (1 yes, 2 no)"},
      {"node7 set " + blocked + " YES", "1", ""},
      {"node7 set " + blocked + " no", "2", ""},
      {"node7 set 2.11.0 5", "5", ""},
      {"node7 set 2.11.0 five", nullptr, "2.11.0 takes a number"},
      {"node7 set 3.7.1.2.200000E08B012345 200000E08B0123FF", "200000E08B0123FF", ""},
      {"node7 set 3.7.1.2.200000E08B012345 nohex", nullptr, "hex digits"},
      {"node7 set 4.4.1.1.1000000000000001 any text", "any text", ""},  // a text object
      {"node7 set 5.3.0 HMS notce Link+up -1", "3 8 Link+up -1", ""},
      {"node7 set 5.3.0 3 8 Link+up -1", "3 8 Link+up -1", ""},
      {"node7 set 5.3.0 ZUL ALARM x 0", "1 1 x 0", ""},
      {"node7 set 5.3.0 KAV NOTCE x -1", nullptr, "none of ZUL, DRV, HMS"},
      {"node7 set 5.3.0 HMS LOUD x -1", nullptr, "none of ALARM, ERROR, WARNG, NOTCE, DEBUG"},
      {"node7 set 5.3.0 HMS NOTCE x none", nullptr, "error number"},
      {"node7 set 5.3.0 HMS NOTCE", nullptr, "SOURCE SEVERITY TEXT ERRNO"},
      {"node7 set .1.3.6.1.4.1.32473.1.2.0 anything", "anything", ""},  // outside the tree
      {"node7 set 9.9.9 anything", "anything", ""},                     // unknown: the agent answers
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    bool ok = parse_args(words(c.line), &o, &error);
    EXPECT_EQ(ok, c.sent != nullptr) << c.line << " -> " << error;
    if (ok) {
      EXPECT_EQ(o.command, Command::set);
      EXPECT_EQ(o.args.at(1), c.sent) << c.line;
    } else {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " -> " << error;
    }
  }
  // block and unblock: the blocked state of a remote node by its two WWNs.
  Options o;
  std::string error;
  ASSERT_TRUE(parse_args(words("node7 block 1000000000000001 2000000000000002"), &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::set);
  EXPECT_EQ(o.args, (std::vector<std::string>{p + blocked, "1"}));
  ASSERT_TRUE(parse_args(words("node7 unblock 1000000000000001 2000000000000002"), &o, &error));
  EXPECT_EQ(o.args, (std::vector<std::string>{p + blocked, "2"}));
  EXPECT_FALSE(parse_args(words("node7 block 1000000000000001"), &o, &error));
  EXPECT_NE(error.find("a node and a remote node"), std::string::npos) << error;
  EXPECT_FALSE(parse_args(words("node7 unblock 1000000000000001 2000000000000002.1"), &o, &error));
  EXPECT_NE(error.find("16 hex digits"), std::string::npos) << error;
  for (const char* cmd : {"stats", "config", "rev"}) {
    ASSERT_TRUE(parse_args(words(std::string("node7 ") + cmd + " --json"), &o, &error)) << cmd;
    EXPECT_TRUE(o.json) << cmd;
  }
}

TEST(Args, Refusals) {
  struct Refusal {
    const char* line;
    const char* says;
  };
  const Refusal refusals[] = {
      {"", "no target"},
      {"node7", "no command"},
      {"node7 frob", "unknown command \"frob\""},
      {"node7:abc get 3.1.0", "port \"abc\""},
      {"node7 get", "at least one object identifier"},
      {"node7 set 2.11.0", "an object identifier and a value"},
      {"node7 raw", "the request text"},
      {"node7 tree extra", "unexpected argument \"extra\""},
      {"node7 get 3.1.0 --json", "unknown option \"--json\""},
      {"-x node7 rev", "unknown option \"-x\""},
      {"-t node7 rev", "-t takes seconds"},
      {"-t 0 node7 rev", "-t takes seconds"},
      {"-t nan node7 rev", "-t takes seconds"},
      {"-t", "option -t needs a value"},
      {"-P 9 node7 tree", "-P takes a number from 1 to 8"},
      {"node7 events --since -3", "--since takes a number"},
      {"node7 get 3.1.0 -t", "option -t needs a value"},
  };
  for (const Refusal& r : refusals) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse_args(words(r.line), &o, &error)) << r.line;
    EXPECT_NE(error.find(r.says), std::string::npos) << r.line << " -> " << error;
  }
  // A value with a line end would be cut by the agent there.
  Options o;
  std::string error;
  EXPECT_FALSE(parse_args({"node7", "set", "2.11.0", "1\nFCSET x"}, &o, &error));
  EXPECT_NE(error.find("line end"), std::string::npos) << error;
  EXPECT_FALSE(parse_args({"node7", "get", "3.1.0 x"}, &o, &error));
  EXPECT_NE(error.find("blank"), std::string::npos) << error;
}

}  // namespace
}  // namespace kavctl
