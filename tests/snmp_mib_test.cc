// The MIB module KAVON-FC-MIB against Debian's smilint and net-snmp's snmptranslate, and
// against kavsnmp's own column table: every column under its name, identifier, syntax and
// access, and no object in the module that kavsnmp does not answer.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "snmp/columns.h"
#include "tests/gateway_support.h"
#include "tests/support/e2e.h"

namespace {

std::string mib_file() { return e2e::source_dir() + "/packaging/snmp/KAVON-FC-MIB.txt"; }
// The names of the base modules that the module imports (tests/fixtures/smi).
std::string smi_dir() { return e2e::source_dir() + "/tests/fixtures/smi"; }

TEST(SnmpMib, SmilintFindsNoErrors) {
  std::string smilint = gw::program("smilint");
  if (smilint.empty()) GTEST_SKIP() << "smilint is not installed (smitools)";
  e2e::ProcessOptions po;
  po.env["SMIPATH"] = smi_dir();
  e2e::RunResult r = e2e::run({smilint, "-l", "3", mib_file()}, po);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

// Every object of the module, as snmptranslate -Td describes it.
struct Described {
  std::string oid, syntax, access;
};

std::map<std::string, Described> describe(const std::vector<std::string>& names) {
  std::string tool = gw::program("snmptranslate");
  std::vector<std::string> argv = {tool, "-M", smi_dir() + ":" + e2e::source_dir() + "/packaging/snmp",
                                   "-m", "KAVON-FC-MIB", "-Td", "-On"};
  for (const std::string& n : names) argv.push_back("KAVON-FC-MIB::" + n);
  e2e::RunResult r = e2e::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, Described> out;
  std::istringstream in(r.out);
  std::string line, name;
  Described d;
  size_t at = 0;
  while (std::getline(in, line)) {
    if (line.rfind(".1.", 0) == 0) {
      if (at < names.size()) name = names[at++];
      d = Described{line, "", ""};
    } else if (line.rfind("  -- TEXTUAL CONVENTION ", 0) == 0) {
      d.syntax = line.substr(24);
    } else if (line.rfind("  SYNTAX\t", 0) == 0 && d.syntax.empty()) {
      d.syntax = line.substr(9);
      while (!d.syntax.empty() && d.syntax.back() == ' ') d.syntax.pop_back();
    } else if (line.rfind("  MAX-ACCESS\t", 0) == 0) {
      d.access = line.substr(13);
    } else if (line.rfind("::=", 0) == 0) {
      out[name] = d;
    }
  }
  return out;
}

std::string mib_syntax(kavsnmp::Syntax s) {
  switch (s) {
    case kavsnmp::Syntax::text: return "DisplayString";
    case kavsnmp::Syntax::wwn: return "KavWwn";
    default: return kavsnmp::syntax_name(s);
  }
}

TEST(SnmpMib, EveryColumnResolvesWithItsSyntaxAndAccess) {
  if (gw::program("snmptranslate").empty()) GTEST_SKIP() << "snmptranslate is not installed (snmp)";
  std::vector<std::string> names;
  for (const kavsnmp::Column& c : kavsnmp::columns()) names.push_back(c.name);
  std::map<std::string, Described> got = describe(names);
  ASSERT_EQ(got.size(), names.size());
  for (const kavsnmp::Column& c : kavsnmp::columns()) {
    const Described& d = got[c.name];
    // A scalar's instance is its object's .0; a column's suffix is the object itself.
    std::string want = kavsnmp::oid_text(kavsnmp::kEnterpriseTree) + "." + c.suffix;
    if (std::string(c.kinds).empty()) want = want.substr(0, want.size() - 2);
    EXPECT_EQ(d.oid, want) << c.name;
    EXPECT_EQ(d.syntax.substr(0, mib_syntax(c.syntax).size()), mib_syntax(c.syntax)) << c.name;
    EXPECT_EQ(d.access, kavsnmp::settable(c.suffix) ? "read-write" : "read-only") << c.name;
  }
}

TEST(SnmpMib, NoObjectThatIsNotAnswered) {
  std::string text = e2e::read_file(mib_file());
  std::set<std::string> columns;
  for (const kavsnmp::Column& c : kavsnmp::columns()) columns.insert(c.name);
  // Each accessible OBJECT-TYPE of the module: its name and its MAX-ACCESS.
  std::regex object(R"((\w+) OBJECT-TYPE\s+SYNTAX[^\n]*\n\s+MAX-ACCESS\s+([\w-]+))");
  size_t accessible = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), object), end; it != end; ++it) {
    std::string name = (*it)[1], access = (*it)[2];
    if (access == "not-accessible") continue;
    accessible++;
    EXPECT_EQ(columns.count(name), 1u) << name << " is in the module but kavsnmp has no column";
  }
  EXPECT_EQ(accessible, columns.size());
}

}  // namespace
