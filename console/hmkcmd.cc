// The console program as its user meets it: the command line with its
// options and target, the three ways commands arrive (typed at the prompt,
// read from standard input, or the rest of the command line), the tokenizer,
// the command table and the dispatch of each command to its handler, which
// selects an adapter entry of the last scan and shows one display.
#include "console/hmkcmd.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/number_text.h"
#include "console/hmkconn.h"
#include "console/hmkdisp.h"
#include "console/hmkedit.h"
#include "console/hmkman.h"
#include "console/hmkmode.h"
#include "console/hmkmore.h"
#include "console/hmkscan.h"

namespace {

char cmdline[256];
char* cmdtoks[32];
int exm_argc;
char** exm_argv;
int exm_aidx;
bool interactive;  // USER mode on a terminal: failures do not set the exit status

// The exit status: 1 when a failure was reported in a non-interactive form
// ("-e", "-s", or commands that are not typed at a terminal).
int exitStatus() {
  return !interactive && hmkFailed ? 1 : 0;
}

[[noreturn]] void usageExit(int status) {
  printf("%s", hmkMan);
  exit(status);
}

// Option table: switch, kind, target, value (kind 4 calls func).
struct FoptEntry {
  const char* sw;
  int kind;
  int* target;
  int value;
  void (*func)();
};
int debugOpt;  // "-v" and "-d" land here first; debug is unsigned
const FoptEntry fopts[] = {
    {"-s", 1, &opt_scm, 1, nullptr},   {"-e", 1, &opt_exm, 1, nullptr},
    {"-q", 1, &opt_qt, 1, nullptr},    {"-h", 4, nullptr, 0, hmkconUsage},
    {"-v", 1, &debugOpt, -1, nullptr}, {"-d", 2, &debugOpt, 0, nullptr},
    {"--help", 4, nullptr, 0, hmkconUsage},
    {nullptr, 0, nullptr, 0, nullptr},
};

void checkaidx(int position, int count, const char* sw) {
  if (position >= count) {
    printf("%s needs argument\n", sw);
    hmkconUsage();
  }
}

// The line of the help list for one command.
void printHelpLine(const CmdEntry& c) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s %s", c.name, c.argText);
  printf("%-22s -%s\n", buf, c.help);
}

// A command whose argument is refused answers with its line of the help list.
void cmdUsage(const char* name) {
  for (const CmdEntry* c = cmds; c->name; c++)
    if (strcmp(c->name, name) == 0) printHelpLine(*c);
  hmkFail();
}

// The numbered commands' common start: the adapter number, or -1 when the
// argument is no number (the usage line), the record is stale or the number
// is no adapter of it (reported).
int adapterArg(const char* cmd, const char* arg) {
  long long v = 0;
  if (!wholeNumber(arg, &v)) {
    cmdUsage(cmd);
    return -1;
  }
  // A number beyond an int is beyond every adapter: it must not wrap into one.
  int n = v < 0 || v > INT_MAX ? -1 : static_cast<int>(v);
  return isStaleOrExceeds(n) == 0 ? n : -1;
}

void copyText(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src);
}

int cmdHost(char*);
int cmdAdaps(char*);

// Without an argument: the current target again (a fresh look-up and scan).
int cmdconn(char* arg) {
  if (arg == nullptr && host[0] == '\0') {
    printf("cmd \"%s\" needs argument\n", "connect");
    hmkFail();
    return -1;
  }
  if (arg != nullptr && setHostPort(arg) != 0) {
    // A host that does not fit, or a port that is no TCP port: the target stays.
    cmdUsage("connect");
    return -1;
  }
  int rc = scan();
  if (rc != 0) return rc;
  cmdHost(nullptr);
  return cmdAdaps(nullptr);
}

int cmdScan(char*) {
  int rc = scan();
  return rc != 0 ? rc : prtAdapters();
}

int cmdHost(char*) {
  if (isStale() != 0) return 3;
  hmkSdump(nullptr, hmkHost);
  return 0;
}

int cmdAdaps(char*) {
  return prtAdapters();
}

// What a numbered display takes from adapter entry n before its table runs:
// the number into one index variable, 0 into another, and the entry's texts
// into the selection's text variables.
struct NumberedDisplay {
  const char* cmd;
  const SdumpRow* table;
  int* numberVar;  // set to n, or none
  int* zeroVar;    // set to 0, or none
  bool name;       // hmkAdapName = the entry's name
  bool portWWN;    // hmkPortWWN = the entry's port WWN
  bool nodeWWN;    // hmkNodeWWN = the entry's node WWN
};

// clang-format off
const NumberedDisplay adapDisplay = {"adap", hmkAdap, &hmkAdapIdx, &hmkPortIdx, true,  false, false};
const NumberedDisplay portDisplay = {"port", hmkPort, &hmkPortIdx, nullptr,     false, true,  false};
const NumberedDisplay connDisplay = {"conn", hmkConn, nullptr,     &hmkConnIdx, false, true,  false};
const NumberedDisplay nodeDisplay = {"node", hmkNode, &hmkNodeIdx, nullptr,     true,  false, true};
const NumberedDisplay scsiDisplay = {"scsi", hmkScsi, &hmkNodeIdx, nullptr,     false, false, true};
// clang-format on

int showNumbered(const NumberedDisplay& d, char* arg) {
  int n = adapterArg(d.cmd, arg);
  if (n < 0) return -1;
  const AdapterEntry& e = adapters[n];
  if (d.numberVar) *d.numberVar = n;
  if (d.zeroVar) *d.zeroVar = 0;
  if (d.name) copyText(hmkAdapName, sizeof hmkAdapName, e.name);
  if (d.portWWN) copyText(hmkPortWWN, sizeof hmkPortWWN, e.portWWN);
  if (d.nodeWWN) copyText(hmkNodeWWN, sizeof hmkNodeWWN, e.nodeWWN);
  hmkSdump(nullptr, d.table);
  return 0;
}

int cmdAdap(char* arg) {
  return showNumbered(adapDisplay, arg);
}
int cmdPort(char* arg) {
  return showNumbered(portDisplay, arg);
}
int cmdConn(char* arg) {
  return showNumbered(connDisplay, arg);
}
int cmdNode(char* arg) {
  return showNumbered(nodeDisplay, arg);
}
int cmdScsi(char* arg) {
  return showNumbered(scsiDisplay, arg);
}

int cmdRemotes(char* arg) {
  int n = adapterArg("remotes", arg);
  if (n < 0) return -1;
  return getRemotes(n, adapters[n].nodeWWN);
}

// 0 lines: no pauses at all (as "terminal length 0"); a negative page is refused.
int cmdLines(char* arg) {
  long long v = 0;
  if (!wholeNumber(arg, &v) || v < 0 || v > INT_MAX) {
    cmdUsage("lines");
    return -1;
  }
  hmkLines = static_cast<int>(v);
  return 0;
}

// A debug word: a number that fits 32 bits, else nothing changes.
bool debugWord(const char* text, uint32_t* word) {
  long long v = 0;
  if (!wholeNumber(text, &v) || v < 0 || v > UINT32_MAX) return false;
  *word = static_cast<uint32_t>(v);
  return true;
}

int cmdDebug(char* arg) {
  if (!debugWord(arg, &debug)) {
    cmdUsage("debug");
    return -1;
  }
  return 0;
}

int cmdVer(char*) {
  printf("%s %s\n", pname, zulBuild);
  return 0;
}

int cmdMan(char*) {
  hmkMoreSetLine(0);
  hmkMore(hmkMan);
  return 0;
}

int cmdHelp(char*);

int cmdExit(char*) {
  exit(exitStatus());
}

}  // namespace

const CmdEntry cmds[] = {
    {"connect", cmdconn, "[host[:port]]", "connect to [target]", true},
    {"scan", cmdScan, "", "scan target configuration", false},
    {"host", cmdHost, "", "target host information", false},
    {"adaps", cmdAdaps, "", "target adapter bindings", false},
    {"adap", cmdAdap, "[num]", "target adapter [num] info", false},
    {"port", cmdPort, "[num]", "target port [num] info", false},
    {"conn", cmdConn, "[num]", "target connector [num] info", false},
    {"node", cmdNode, "[num]", "target node [num] info", false},
    {"scsi", cmdScsi, "[num]", "target node [num] scsi info", false},
    {"remotes", cmdRemotes, "[num]", "target node [num] remotes info", false},
    {"lines", cmdLines, "[max]", "set console [num] lines", false},
    {"debug", cmdDebug, "[flags]", "set debug flags", false},
    {"ver", cmdVer, "", "show version", false},
    {"man", cmdMan, "", "man page", false},
    {"help", cmdHelp, "", "help menu", false},
    {"exit", cmdExit, "", "exit", false},
    {nullptr, nullptr, nullptr, nullptr, false},
};

namespace {
int cmdHelp(char*) {
  printf("\n");
  for (const CmdEntry* c = cmds; c->name; c++) printHelpLine(*c);
  return 0;
}

bool isSep(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

int str2toks(char* line, char** tokens, int max) {
  int n = 0;
  char* p = line;
  while (*p != '\0' && n < max) {
    if (isSep(*p)) {
      *p++ = '\0';
    } else if (*p == '"') {
      // A quoted token runs to the next quote, separators included; an
      // unclosed one takes the rest of the line, its newline too.
      tokens[n++] = ++p;
      while (*p != '\0' && *p != '"') p++;
      if (*p == '\0') break;
      *p++ = '\0';
    } else {
      tokens[n++] = p;
      while (*p != '\0' && !isSep(*p)) p++;
      if (*p != '\0') *p++ = '\0';
    }
  }
  return n;
}

void hmkDispatch(char** tokens, int count) {
  int i = 0;
  while (i < count) {
    const CmdEntry* c = cmds;
    while (c->name && strcmp(c->name, tokens[i]) != 0) c++;
    if (c->name == nullptr) {
      printf("Undefined input: %s. Try \"help\".\n", tokens[i]);
      hmkFail();
      return;
    }
    if (c->argText[0] != '\0') {
      if (i + 1 < count) {
        if (prmpt == 1) printf("%s%s %s\n", prompt, tokens[i], tokens[i + 1]);
        c->handler(tokens[i + 1]);
        i += 2;
      } else if (c->argOptional) {
        if (prmpt == 1) printf("%s%s\n", prompt, tokens[i]);
        c->handler(nullptr);
        i += 1;
      } else {
        if (prmpt == 1) printf("%s%s\n", prompt, tokens[i]);
        printf("cmd \"%s\" needs argument\n", c->name);
        hmkFail();
        return;
      }
    } else {
      if (prmpt == 1) printf("%s%s\n", prompt, tokens[i]);
      c->handler(nullptr);
      i += 1;
    }
  }
}

void hmkconUsage() {
  usageExit(0);
}

namespace {
std::unique_ptr<LineEditor> editor;  // USER mode on a terminal
std::string pending;                 // the rest of an edited line that cmdline cannot hold

// One line of standard input into cmdline; false at end of input.
bool readLine() {
  memset(cmdline, 0, sizeof cmdline);
  fflush(stdout);
  return fgets(cmdline, sizeof cmdline, stdin) != nullptr;
}

// The USER prompt and one line into cmdline, through the editor on a
// terminal. A line longer than cmdline holds is taken in pieces, the rest
// after another prompt, as the plain read does.
bool userLine() {
  if (!editor) {
    printf("\n%s > ", pname);
    return readLine();
  }
  if (pending.empty()) {
    printf("\n");
    fflush(stdout);
    if (!editor->readLine(std::string(pname) + " > ", &pending)) {
      printf("\n");  // the shell's prompt starts on a line of its own
      return false;
    }
  } else {
    printf("\n%s > ", pname);
  }
  memset(cmdline, 0, sizeof cmdline);
  size_t n = std::min(pending.size(), sizeof cmdline - 1);
  memcpy(cmdline, pending.data(), n);
  pending.erase(0, n);
  return true;
}

void startEditor() {
  std::vector<std::string> names;
  for (const CmdEntry* c = cmds; c->name; c++) names.emplace_back(c->name);
  editor = std::make_unique<LineEditor>(std::move(names), LineEditor::defaultHistoryPath());
  if (!editor->ok()) editor.reset();
}
}  // namespace

int hmkconMain(int argc, char** argv) {
  const char* slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
  copyText(pname, sizeof pname, argc > 0 ? (slash ? slash + 1 : argv[0]) : "hmkcon");
  char* target = nullptr;
  for (int i = 1; i < argc; i++) {
    char* w = argv[i];
    if (w[0] == '-') {
      const FoptEntry* o = fopts;
      while (o->sw && strcmp(o->sw, w) != 0) o++;
      if (o->sw == nullptr) {
        printf("Unknown option: %s\n", w);
        hmkconUsage();
      }
      switch (o->kind) {
        case 1:
          *o->target = o->value;
          break;
        case 2: {
          checkaidx(i + 1, argc, o->sw);
          uint32_t word = 0;
          if (!debugWord(argv[++i], &word)) {
            printf("%s needs a number\n", o->sw);
            usageExit(1);
          }
          *o->target = static_cast<int>(word);
          break;
        }
        case 4:
          o->func();
          break;
      }
      if (o->target == &debugOpt) debug = static_cast<uint32_t>(debugOpt);
      if (opt_exm == 1) {
        exm_argc = argc;
        exm_argv = argv;
        exm_aidx = i + 1;
        break;
      }
    } else {
      if (target != nullptr) {
        printf("Multiple targets specified.\n");
        hmkconUsage();
      }
      target = w;
    }
  }
  if (opt_scm == 1 && opt_exm == 1) {
    printf("Mutually exclusive options specified.\n");
    hmkconUsage();
  }
  interactive = opt_scm == 0 && opt_exm == 0 && isatty(STDIN_FILENO);
  hmkMoreTerminal = interactive;
  // The target is connected to as the "connect" command would, which also
  // refuses a target that is no "host[:port]".
  if (target != nullptr) cmdconn(target);
  if (opt_exm == 1) {
    if (opt_qt == 0) {
      prmpt = 1;
      snprintf(prompt, sizeof prompt, "\n%s > ", "EXMODE");
    }
    hmkDispatch(exm_argv + exm_aidx, exm_argc - exm_aidx);
  } else if (opt_scm == 1) {
    while (readLine()) {
      if (cmdline[0] == '#' || cmdline[0] == '\n') continue;
      if (opt_qt == 0) printf("\n%s > %s", "SCMODE", cmdline);
      int n = str2toks(cmdline, cmdtoks, 32);
      hmkDispatch(cmdtoks, n);
    }
  } else {
    // Editing needs a terminal to draw on as well as one to read from.
    if (interactive && isatty(STDOUT_FILENO)) startEditor();
    while (userLine()) {
      int n = str2toks(cmdline, cmdtoks, 32);
      hmkDispatch(cmdtoks, n);
    }
  }
  return exitStatus();
}
