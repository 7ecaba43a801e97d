// The reply of every object handler and the shared error replies.
#include "agent/objects/fcreply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/server/conn.h"
#include "agent/server/flags.h"
#include "agent/server/kavond.h"
#include "agent/server/log.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

// The error replies quote texts of any length up to a whole request.
static char fc_msgBuf[KAVOND_REQBUF + 128];
// The request buffer being served, for fc_room; set for the length of one request.
static thread_local char* fc_reqbuf = nullptr;

fc_serving::fc_serving(char* request) { fc_reqbuf = request; }
fc_serving::~fc_serving() { fc_reqbuf = nullptr; }

size_t fc_room(const char* text) {
  if (fc_reqbuf != nullptr && text >= fc_reqbuf && text < fc_reqbuf + KAVOND_REQBUF)
    return static_cast<size_t>(fc_reqbuf + KAVOND_REQBUF - text);
  return strlen(text) + 1;
}

int fc_reply(int sock, char* text) {
  size_t len = strlen(text);
  if (len == 0) len = 1;  // an empty reply is one zero byte
  debug_print(DBG_FCREPLY, "FCREPLY() %s\n", text);
  if (conn_send(sock, text, len) != static_cast<ssize_t>(len)) {
    if (text != fc_msgBuf && fc_room(text) >= sizeof FC_SEND_FAILED)
      memcpy(text, FC_SEND_FAILED, sizeof FC_SEND_FAILED);
    plogerror(FC_SEND_FAILED);
    return 1;
  }
  return 0;
}

int fc_error_reply(int sock, char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  verror_text(text, fc_room(text), format, args);
  va_end(args);
  return fc_reply(sock, text);
}

// The quoted text may lie anywhere in the request buffer, so the reply is composed apart.
static int fc_quote_error(int sock, const char* reason, const char* text) {
  error_text(fc_msgBuf, sizeof fc_msgBuf, "%s(%s)", reason, text);
  return fc_reply(sock, fc_msgBuf);
}

int fc_deprecated(int sock, const char* text) {
  return fc_quote_error(sock, "Deprecated", text);
}
int fc_noSuchMember(int sock, const char* text) {
  return fc_quote_error(sock, "No such member", text);
}
int fc_notYet(int sock, const char* text) {
  return fc_quote_error(sock, "Not supported yet", text);
}
int fc_badOIDlen(int sock, const char* text) {
  return fc_quote_error(sock, "Invalid OID length", text);
}
