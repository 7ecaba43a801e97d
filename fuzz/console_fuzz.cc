// Harness: the console's tokenizer and command interpreter, and its decoding of whatever an
// agent answers. The input is a script, then, after its first zero byte, the replies of the
// agent stand-in (fuzz_agent.h), separated by zero bytes and given in turn to the console's
// requests (the last one to every request after it). The script runs as SCRIPT mode reads standard
// input: lines of at most 255 characters (a longer line is taken in pieces), comment and empty
// lines skipped, each line tokenized and dispatched. "exit" ends the program, so the script ends
// where the interpreter would run it. Every name the console looks up resolves to the stand-in or
// to nothing (fuzz_net.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/hmkcmd.h"
#include "console/hmkconn.h"
#include "console/hmkmode.h"
#include "console/hmkmore.h"
#include "console/hmkscan.h"
#include "fuzz/fuzz_agent.h"
#include "fuzz/fuzz_env.h"
#include "fuzz/harness.h"

namespace {

constexpr size_t kLine = 256;  // the interpreter's line buffer
constexpr int kTokens = 32;
constexpr size_t kReplies = 64;
constexpr size_t kReplyMax = 2047;  // the console reads at most this much of a reply
constexpr size_t kRequestBudget = 300;
constexpr int kDefaultLines = 24;
constexpr int kDefaultPort = 5678;

// The console as it starts in SCRIPT mode, quiet, without a target.
void reset_console() {
  opt_scm = 1;
  opt_exm = 0;
  opt_qt = 1;
  prmpt = 0;
  debug = 0;
  hmkFailed = 0;
  host[0] = '\0';
  port = kDefaultPort;
  adapCount = 0;
  memset(adapters, 0, sizeof adapters);
  rescan = 1;
  zulVer[0] = '\0';
  hmkAdapIdx = hmkPortIdx = hmkConnIdx = hmkNodeIdx = 0;
  hmkRemNodeIdx = hmkRemPortIdx = hmkRemLunIdx = 0;
  hmkAdapName[0] = hmkPortWWN[0] = hmkNodeWWN[0] = hmkRemNodeWWN[0] = hmkRemPortWWN[0] = '\0';
  hmkLines = kDefaultLines;
  hmkLine = 0;
}

// The number of tokens the interpreter runs before it meets "exit" (all when none).
int before_exit(char** tokens, int count, bool* exits) {
  for (int i = 0; i < count;) {
    const CmdEntry* c = cmds;
    while (c->name != nullptr && strcmp(c->name, tokens[i]) != 0) c++;
    if (c->name == nullptr) return count;
    if (strcmp(c->name, "exit") == 0) {
      *exits = true;
      return i;
    }
    i += c->argText[0] != '\0' ? 2 : 1;
  }
  return count;
}

// One line as fgets gives it; false when the script has ended.
bool run_line(std::string_view piece) {
  char* line = static_cast<char*>(malloc(kLine));
  memset(line, 0, kLine);
  memcpy(line, piece.data(), piece.size());
  bool exits = false;
  if (line[0] != '#' && line[0] != '\n') {
    char* tokens[kTokens];
    int n = str2toks(line, tokens, kTokens);
    hmkDispatch(tokens, before_exit(tokens, n, &exits));
  }
  free(line);
  return !exits;
}

}  // namespace

void fuzz_console(const uint8_t* data, size_t size) {
  static fuzz::agent_standin agent(kRequestBudget);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t zero = in.find('\0');
  std::string_view script = in.substr(0, zero);
  std::vector<std::string> replies;
  if (zero != std::string_view::npos)
    for (std::string_view r : fuzz::split(in.substr(zero + 1), '\0', kReplies))
      replies.emplace_back(r.substr(0, kReplyMax));
  agent.begin(std::move(replies));
  reset_console();

  // Pieces of at most 255 characters, each ending after its line end when it has one.
  while (!script.empty()) {
    size_t end = script.find('\n');
    size_t take = end == std::string_view::npos ? script.size() : end + 1;
    if (take > kLine - 1) take = kLine - 1;
    if (!run_line(script.substr(0, take))) break;
    script.remove_prefix(take);
  }
}
