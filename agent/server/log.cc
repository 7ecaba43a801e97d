// The activity log: start and halt lines, error reports, request lines chosen by
// the log flag word, and the LOGSIZE and LOGREAD requests that read the file.
#include "agent/server/log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/server/config.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/kavond.h"
#include "agent/server/peername.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

std::atomic<int> logfd{-1};
uint32_t log_sizes = 0;
uint32_t log_reads = 0;
uint32_t log_cfg = 0;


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

int log_size(int sock, char* request) {
  log_sizes++;
  if (logflag_on(LOG_LOG_REQ)) log_append(sock, request);
  debug_print(DBG_LOG_REQ, "%s(%d) %s\n", "LOGSIZE", (int)log_sizes, request);
  if (strcmp(request, "LOGSIZE") == 0)
    zul_fsize(logfn, request, KAVOND_REQBUF);
  else
    error_text(request, KAVOND_REQBUF, "syntax");
  return log_reply(sock, request);
}

int log_read(int sock, char* request) {
  log_reads++;
  if (logflag_on(LOG_LOG_REQ)) log_append(sock, request);
  debug_print(DBG_LOG_REQ, "%s(%d) %s\n", "LOGREAD", (int)log_reads, request);
  char* toks[3];
  if (buf2toks(request, toks, 3) != 3) {
    error_text(request, KAVOND_REQBUF, "syntax");
  } else {
    uint32_t offset = str2num(toks[1]);
    uint32_t count = str2num(toks[2]);
    if (count > KAVOND_REQMAX) count = KAVOND_REQMAX;  // bounded by the request buffer
    zul_fread(logfn, offset, count, request, KAVOND_REQBUF);
  }
  return log_reply(sock, request);
}

int log_reply(int sock, char* text) {
  size_t len = strlen(text);
  if (len == 0) len = 1;  // an empty reply is one zero byte
  debug_print(DBG_LOG_REPLY, "LOGREPLY() %s\n", text);
  if (util_send(sock, text, len) != (ssize_t)len) {
    // A peer that went away must not stop the agent: report and go on.
    strcpy(text, "LOGREPLY(send()) ERROR\n");
    plogerror(text);
  }
  return 0;
}

int log_stats(char* dest) {
  return sprintf(dest, "%s%c%d%c%s%c%d", "LOGSIZE", ';', (int)log_sizes, ';', "LOGREAD", ';',
                 (int)log_reads);
}
