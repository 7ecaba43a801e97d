// The console's pager: counts the lines of the manual page and the remote
// listing and, in USER mode, pauses after every page until a character is
// typed; nothing else runs through it. On a terminal the pause shows a
// prompt and reads one key without echo, and "q" leaves the listing.
#include "console/hmkmore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/traced_request.h"
#include "console/hmkmode.h"

int hmkLines = 24;
int hmkLine;
bool hmkMoreTerminal;

namespace {

const char morePrompt[] = "--More--";
const int endSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
termios savedMode;  // the terminal's own mode, while a pause has changed it

// A signal that ends the console during a pause must not leave the terminal
// without echo.
void restoreAndRaise(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The pause on a terminal: the page's last line whole, then the prompt until
// one key comes, read without echo and without waiting for a line end; the
// prompt is wiped, so what follows starts where it stood. The terminal leaves
// its own mode before the prompt shows, so no key typed at it is echoed.
bool terminalPause(const char* line, int len) {
  printf("%.*s\n", len, line);
  hmkLine = 0;
  bool raw = tcgetattr(STDIN_FILENO, &savedMode) == 0;
  struct sigaction old[sizeof endSignals / sizeof endSignals[0]];
  if (raw) {
    termios keys = savedMode;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    struct sigaction restore {};
    restore.sa_handler = restoreAndRaise;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < sizeof endSignals / sizeof endSignals[0]; i++)
      sigaction(endSignals[i], &restore, &old[i]);
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  printf("%s", morePrompt);
  fflush(stdout);
  unsigned char key = 0;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &key, 1);
  } while (n < 0 && errno == EINTR);
  if (raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    for (size_t i = 0; i < sizeof endSignals / sizeof endSignals[0]; i++)
      sigaction(endSignals[i], &old[i], nullptr);
  }
  printf("\r%*s\r", static_cast<int>(sizeof morePrompt - 1), "");
  // The end of input goes on, as a pause without a terminal does.
  return n != 1 || (key != 'q' && key != 'Q');
}

}  // namespace

bool hmkPrintLine(const char* text, size_t textLen) {
  // What the agent sent runs through here (the remote listing): escaped on a terminal.
  std::string shown = shownReply(std::string(text, textLen));
  const char* line = shown.c_str();
  int n = static_cast<int>(shown.size());
  if (opt_scm == 1 || opt_exm == 1) {
    printf("%.*s\n", n, line);
    return true;
  }
  hmkLine++;
  if (hmkLines == 0 || hmkLine < hmkLines) {  // a page of 0 lines never pauses
    printf("%.*s\n", n, line);
    return true;
  }
  if (hmkMoreTerminal) return terminalPause(line, n);
  // No prompt: the page's last line waits without its newline until a
  // character comes (its echo ends the line). End of input does not wait.
  printf("%.*s", n, line);
  fflush(stdout);
  (void)getchar();
  hmkLine = 0;
  return true;
}

bool hmkPrintLine(const char* line) {
  return hmkPrintLine(line, strlen(line));
}

bool hmkMore(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const char* nl = strchr(p, '\n');
    if (nl == nullptr) return hmkPrintLine(p, strlen(p));
    if (!hmkPrintLine(p, static_cast<size_t>(nl - p))) return false;
    p = nl + 1;
  }
  return true;
}

void hmkMoreSetLine(int count) {
  hmkLine = count;
}
