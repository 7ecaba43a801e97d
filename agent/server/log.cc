// The activity log: start and halt lines, error reports (standard output and the log),
// and the request lines chosen by the log flag word.
#include "agent/server/log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/server/config.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/peername.h"
#include "agent/server/util.h"

std::atomic<int> logfd{-1};

// The line that says how many entries a failed or cut write cost, once writing works again.
static int log_loss_line(char* dest, size_t size, uint32_t lost, int err) {
  return snprintf(dest, size, "%s: ***** %u entries lost (%s) *****\n", ourtime(), lost,
                  strerror(err));
}
static zul_log_writer log_writer("activity log", logfn, log_loss_line);

int log_open(const char* first_line) {
  if (logfd != -1) return 0;
  logfd = zul_fopen(logfn, logom);
  if (logfd == -1) return 1;
  log_writer.reset();
  if (logflag_on(LOG_STARTED) && first_line != nullptr) log_wrbuf(first_line);
  return 0;
}

void log_close() {
  if (logfd != -1) {
    zul_fclose(logfd);
    logfd = -1;
  }
}

// The peer's name: its reverse entry, or its address (see peername.h).
static void log_peer(int sock, char* dest, size_t size) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    int err = errno;
    snprintf(dest, size, "getpeername() Error %d:%s\n", err, strerror(err));
    return;
  }
  char host[NI_MAXHOST];
  peer_name(ss, host, sizeof host);
  zul_escape(host, dest, size, false);  // a name from the resolver is outside text too
}

void log_append(int sock, const char* text) {
  if (logfd == -1 && !debug_on(DBG_LOG_LINE)) return;
  char logbuf[256];  // the main thread and the object worker both log requests
  log_peer(sock, logbuf, sizeof(logbuf));
  size_t used = strlen(logbuf);
  used += snprintf(logbuf + used, sizeof(logbuf) - used, " - ");
  // The request is outside text: one request, one line, whatever it holds.
  if (used < sizeof(logbuf)) used += zul_escape(text, logbuf + used, sizeof(logbuf) - used, false);
  if (used < sizeof(logbuf) - 1) {
    logbuf[used++] = '\n';
    logbuf[used] = '\0';
  } else {
    logbuf[sizeof(logbuf) - 2] = '\n';  // a cut line still ends
  }
  debug_print(DBG_LOG_LINE, "%s", logbuf);
  log_timed(logbuf);
}

int log_timed(const char* text) {
  if (logfd == -1 || text == nullptr) return -1;
  // Timed lines bring their own line ends; any other control character in them came
  // with a text from outside (a request's path or object id in an error report).
  char clean[ZUL_LINE];
  size_t n = zul_escape(text, clean, sizeof clean, true);
  size_t len = strlen(text);
  if (n < len && n > 0 && text[len - 1] == '\n') clean[n - 1] = '\n';  // a cut line still ends
  return zul_ftimed(logfd, clean, &log_writer);
}

int log_wrbuf(const char* text) {
  return zul_fwrbuf(logfd, text, &log_writer);
}

void plogerror(const char* text) {
  int err = errno;
  char sysmsg[256];
  snprintf(sysmsg, sizeof(sysmsg), "%s", strerror(err));
  char line[1024];
  snprintf(line, sizeof(line), "%s Error %d: %s\n", text, err, sysmsg);
  printf("\n%s", line);
  fflush(stdout);
  log_timed(line);
  errno = err;
}

void serror(const char* text) {
  plogerror(text);
  fflush(nullptr);
  _exit(1);
}

void serrorf(const char* format, ...) {
  int err = errno;
  char text[320];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errno = err;
  serror(text);
}

void sfatal(const char* text) {
  char line[1024];
  snprintf(line, sizeof(line), "%s\n", text);
  printf("\n%s", line);
  log_timed(line);
  fflush(nullptr);
  _exit(1);
}
