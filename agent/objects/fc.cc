// FCGET and FCSET: prefix recognition, the table lookup, the reply and error replies.
#include "agent/objects/fc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/driver/sndsession.h"
#include "agent/objects/sndobj.h"
#include "agent/objects/sndtab.h"
#include "agent/server/config.h"
#include "agent/server/conn.h"
#include "agent/server/fclog.h"
#include "agent/server/flags.h"
#include "agent/server/kavond.h"
#include "agent/server/log.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

std::atomic<uint32_t> fcg_cnt{0}, fcs_cnt{0};

static constexpr const char* FC_DEPRECATED = ".1.3.6.1.4.1.32473.2.";
static constexpr const char* FC_DRV_REV = ".1.3.6.1.4.1.32473.1.1.0";
static constexpr const char* FC_NA = ".1.3.6.1.4.1.32473.1.2.0";

// The error replies quote texts of any length up to a whole request.
static char fc_msgBuf[KAVOND_REQBUF + 128];
// The request buffer being served, for fc_room; set for the length of one request.
static thread_local char* fc_reqbuf = nullptr;

namespace {
struct fc_serving {
  explicit fc_serving(char* request) { fc_reqbuf = request; }
  ~fc_serving() { fc_reqbuf = nullptr; }
};
}  // namespace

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

static bool starts_with(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

static int fc_disabled(int sock, char* request, const char* verb) {
  return fc_error_reply(sock, request, "%s disabled", verb);
}

namespace {
// What tells the two requests of the object tree apart.
struct fc_verb {
  const char* verb;  // "FCGET " or "FCSET "
  std::atomic<uint32_t>& count;
  uint32_t debug_bit;
  bool blank;  // the debug line has a blank between the count and the OID
  uint32_t log_bit;
  const uint32_t& enable;
  const snd_sw_entry* table;
};
const fc_verb FCGET_VERB = {"FCGET ", fcg_cnt, DBG_FCGET, false, LOG_FCGET, fcg_cfg, snd_getsw};
const fc_verb FCSET_VERB = {"FCSET ", fcs_cnt, DBG_FCSET, true, LOG_FCSET, fcs_cfg, snd_setsw};
}  // namespace

// What both requests do first: count, trace and log the request, and refuse it when the
// request is disabled. True when it answered (result).
static bool fc_intro(int sock, char* request, const fc_verb& v, int* result) {
  char* oid = request + strlen(v.verb);
  uint32_t count = ++v.count;
  debug_print(v.debug_bit, v.blank ? "%s(%d) %s\n" : "%s(%d)%s\n", v.verb,
              static_cast<int>(count), oid);
  if (logflag_on(v.log_bit)) log_append(sock, request);
  if (v.enable == 0) return false;
  *result = fc_disabled(sock, request, v.verb);
  return true;
}

// fc_intro, then the objects of the tree. True when it answered (result).
static bool fc_begin(int sock, char* request, const fc_verb& v, int* result) {
  if (fc_intro(sock, request, v, result)) return true;
  char* oid = request + strlen(v.verb);
  if (!starts_with(oid, FC_TREE)) return false;
  *result = snd_oid(sock, oid, FC_TREE, v.table);
  return true;
}

int fcget(int sock, char* request) {
  fc_serving serving(request);
  if (int result; fc_begin(sock, request, FCGET_VERB, &result)) return result;
  char* oid = request + strlen("FCGET ");
  if (starts_with(oid, FC_DEPRECATED)) return fc_deprecated(sock, oid);
  if (strcmp(oid, FC_DRV_REV) == 0) {
    snd_open();
    if (snd_opened) return snd_drv_rev(sock, oid + strlen(oid), &snd_getsw[0], 0);
    return fc_noSuchMember(sock, oid);
  }
  if (strcmp(oid, FC_NA) == 0) {
    snprintf(request, KAVOND_REQBUF, "N/A");
    return fc_reply(sock, request);
  }
  return fc_noSuchMember(sock, request);
}

int fcset(int sock, char* request) {
  fc_serving serving(request);
  if (int result; fc_begin(sock, request, FCSET_VERB, &result)) return result;
  return fc_noSuchMember(sock, request);
}

int fc_overdue(int sock, char* request) {
  fc_serving serving(request);
  const fc_verb& v = starts_with(request, FCSET_VERB.verb) ? FCSET_VERB : FCGET_VERB;
  if (int result; fc_intro(sock, request, v, &result)) return result;
  return fc_error_reply(sock, request, "driver timeout");
}

int fcg_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "FCGET ", ';', static_cast<int>(fcg_cnt.load()));
}
int fcs_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "FCSET ", ';', static_cast<int>(fcs_cnt.load()));
}

void fc_close() {
  snd_close();
  fclog_close();
}
