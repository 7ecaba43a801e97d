// The requests the agent answers by itself: REV, ECHO, STATS and CONFIG.
#include "agent/server/builtin.h"

#include <cstdio>
#include <cstring>

#include "agent/server/flags.h"
#include "agent/server/conn.h"
#include "agent/server/log.h"
#include "agent/server/loop.h"
#include "agent/server/process.h"
#include "agent/server/reqbuf.h"

uint32_t rev_cnt = 0;
uint32_t echo_cnt = 0;
uint32_t stats_cnt = 0;
uint32_t conf_cnt = 0;

static char sbuf[1024];

// A reply that cannot be sent is reported and the agent goes on serving: a
// peer that resets early must not stop it.
static int builtin_fail(const char* failed, bool with_name) {
  char msg[320];
  if (with_name)
    snprintf(msg, sizeof(msg), "%s: %s", pname, failed);
  else
    snprintf(msg, sizeof(msg), "%s", failed);
  plogerror(msg);
  return 1;
}

int rev_main(int sock, char* request) {
  rev_cnt++;
  if (logflag_on(LOG_REV)) log_append(sock, request);
  size_t len = strlen(rev);
  int rc = 0;
  if (conn_send(sock, rev, len) != (ssize_t)len) rc = builtin_fail(REV_SEND_FAILED, true);
  debug_print(DBG_REV, "%s(%d) %s\n", "REV", (int)rev_cnt, rev);
  return rc;
}

int echo_main(int sock, char* request) {
  const char* text = request + 4;
  echo_cnt++;
  if (logflag_on(LOG_ECHO)) log_append(sock, request);
  size_t len = strlen(text);
  int rc = 0;
  if (len > 0 && conn_send(sock, text, len) != (ssize_t)len) rc = builtin_fail(ECHO_SEND_FAILED, true);
  debug_print(DBG_ECHO, "%s(%d) %s\n", "ECHO", (int)echo_cnt, text);
  return rc;
}

int stats_main(int sock, char* request) {
  stats_cnt++;
  if (logflag_on(LOG_STATS)) log_append(sock, request);
  if (request[5] == ' ') return stat_main(sock, request + 6);
  // The full reply over the request buffer: every writer's text, then INVMSG.
  char* p = request;
  char* end = request + KAVOND_REQBUF;
  for (const req_entry* row = kavonds; row->verb != nullptr; row++) {
    if (row->stats == nullptr) continue;
    if (end - p < 256) break;  // each writer's text is short; keep the buffer bounded
    p += row->stats(p);
    *p++ = ';';
    *p = '\0';
  }
  snprintf(p, end - p, "INVMSG%c%d", ';', (int)invmsgs);
  int rc = 0;
  if (conn_send(sock, request, strlen(request)) != (ssize_t)strlen(request))
    rc = builtin_fail(STATS_SEND_FAILED, true);
  debug_print(DBG_STATS, "%s(%d) %s\n", "STATS", (int)stats_cnt, request);
  return rc;
}

int stat_main(int sock, char* name) {
  snprintf(sbuf, sizeof(sbuf), "%s", name);  // the name is cut at 1023 characters
  const req_entry* found = nullptr;
  for (const req_entry* row = kavonds; row->verb != nullptr; row++)
    if (strcmp(row->verb, sbuf) == 0) {
      found = row;
      break;
    }
  // name lies 6 bytes into the 4096-byte request buffer: at least 4090 bytes remain.
  if (found != nullptr && found->stats != nullptr)
    found->stats(name);
  else if (found != nullptr)
    snprintf(name, KAVOND_REQBUF - 6, "%s:nostat", sbuf);
  else
    snprintf(name, KAVOND_REQBUF - 6, "%s -invalid message", sbuf);
  int rc = 0;
  if (conn_send(sock, name, strlen(name)) != (ssize_t)strlen(name))
    rc = builtin_fail(STATS_SEND_FAILED, true);
  debug_print(DBG_STATS, "%s(%d) %s\n", "STATS", (int)stats_cnt, name);
  return rc;
}

int conf_out(const copt_entry* table, char* dest, size_t size) {
  size_t used = 0;
  if (size == 0) return 0;
  dest[0] = '\0';
  for (const copt_entry* row = table; row->key != nullptr && used < size; row++) {
    char value[COPT_STRLEN + 32];
    conf_value(row, value, sizeof value);
    int n = snprintf(dest + used, size - used, "%s%c%s%c", row->key, ';', value, ';');
    if (n < 0) break;
    used += (size_t)n;
  }
  if (used >= size) used = size - 1;
  return (int)used;
}

int conf_main(int sock, char* request) {
  conf_cnt++;
  if (logflag_on(LOG_CONF)) log_append(sock, request);
  int n = conf_out(ginfos, request, KAVOND_REQBUF);
  n += conf_out(copts, request + n, KAVOND_REQBUF - n);
  if (n > 0) request[--n] = '\0';  // no separator after the last value
  int rc = 0;
  if (conn_send(sock, request, n) != (ssize_t)n) rc = builtin_fail(CONF_SEND_FAILED, false);
  debug_print(DBG_CONF, "%s(%d) %s\n", "CONFIG", (int)conf_cnt, request);
  return rc;
}

int rev_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "REV", ';', (int)rev_cnt);
}
int echo_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "ECHO", ';', (int)echo_cnt);
}
int stats_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "STATS", ';', (int)stats_cnt);
}
int conf_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "CONFIG", ';', (int)conf_cnt);
}
