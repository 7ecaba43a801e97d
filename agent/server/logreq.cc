// LOGSIZE and LOGREAD: the size of the activity log and a window of its bytes.
#include "agent/server/logreq.h"

#include <cstdio>
#include <cstring>

#include "agent/server/config.h"
#include "agent/server/conn.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/reply.h"
#include "agent/server/reqbuf.h"
#include "agent/server/util.h"

uint32_t log_sizes = 0;
uint32_t log_reads = 0;
uint32_t log_cfg = 0;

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
  if (conn_send(sock, text, len) != (ssize_t)len) {
    // A peer that went away must not stop the agent: report and go on.
    strcpy(text, LOG_SEND_FAILED);
    plogerror(text);
  }
  return 0;
}

int log_stats(char* dest) {
  return sprintf(dest, "%s%c%d%c%s%c%d", "LOGSIZE", ';', (int)log_sizes, ';', "LOGREAD", ';',
                 (int)log_reads);
}
