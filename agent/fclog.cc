// The Fibre Channel event log. Entries come from the main thread, the receive thread
// of the message library and the halt (which runs on the signal thread, never inside
// an asynchronous handler), so one short lock serializes them instead of a busy flag
// that would drop entries.
#include "agent/fclog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/config.h"
#include "agent/fc.h"
#include "agent/ffile.h"
#include "agent/util.h"

int fclogfd = -1;

static char fclbuf[FCLOG_ENTRY];     // the entry being composed
static char fclog_msg[FCLOG_ENTRY];  // the last entry written
static int fclog_cnt = 0;            // occurrences of fclog_msg: 1 when written, + repeats
static std::mutex fclog_lock;

static constexpr uint32_t DBG_FCLOG = 0x200000;

static const char* fclog_source(int source) {
  switch (source) {
    case FCLOG_ZUL:
      return "ZUL";
    case FCLOG_DRV:
      return "DRV";
    case FCLOG_HMS:
      return "HMS";
    default:
      return "***";
  }
}

static const char* fclog_severity(int severity) {
  switch (severity) {
    case FCLOG_ALARM:
      return "ALARM";
    case FCLOG_ERROR:
      return "ERROR";
    case FCLOG_WARNG:
      return "WARNG";
    case FCLOG_NOTCE:
      return "NOTCE";
    case FCLOG_DEBUG:
      return "DEBUG";
    default:
      return "*****";
  }
}

// Writes the summary of a repeat run. Called with the lock held.
static void fclog_repeat_line() {
  char line[FCLOG_ENTRY];
  snprintf(line, sizeof line, "%s *** *****: Last message repeated %d times.\n", ourtime(),
           fclog_cnt);
  if (debug & DBG_FCLOG) printf("FCLOG: repeat() %s", line);
  zul_fwrbuf(fclogfd, line);
}

static int fclog_append_locked(int source, int severity, const char* text, int errnum) {
  if (fclogfd == -1) return 0;
  if (severity != 0 && (static_cast<uint32_t>(severity) & fclogfs) == 0) return 0;
  char head[64];
  int hl = snprintf(head, sizeof head, "%s %s %s: ", ourtime(), fclog_source(source),
                    fclog_severity(severity));
  char tail[32];
  int tl = errnum != FCLOG_NOERR ? snprintf(tail, sizeof tail, " - error(%d)\n", errnum)
                                 : snprintf(tail, sizeof tail, "\n");
  // Long texts are cut so that the entry keeps its error suffix and line end.
  int room = FCLOG_ENTRY - 1 - hl - tl;
  if (text == nullptr) text = "";
  snprintf(fclbuf, sizeof fclbuf, "%s%.*s%s", head, room > 0 ? room : 0, text, tail);
  int len = static_cast<int>(strlen(fclbuf));
  if (fclog_msg[0] != '\0' && strcmp(fclbuf + OURTIME_LEN, fclog_msg + OURTIME_LEN) == 0) {
    fclog_cnt++;
    if (debug & DBG_FCLOG) printf("FCLOG: repeat() cnt=%d\n", fclog_cnt);
    return len;
  }
  if (fclog_cnt > 1) fclog_repeat_line();
  fclog_cnt = 1;
  memcpy(fclog_msg, fclbuf, sizeof fclog_msg);
  if (debug & DBG_FCLOG) printf("FCLOG: append() %s", fclbuf);
  return zul_fwrbuf(fclogfd, fclbuf);
}

int fclog_append(int source, int severity, const char* text, int errnum) {
  std::lock_guard<std::mutex> hold(fclog_lock);
  return fclog_append_locked(source, severity, text, errnum);
}

void fclog_open_msg(bool announce) {
  std::lock_guard<std::mutex> hold(fclog_lock);
  if (fclogfn[0] == '\0' || fclogfd != -1 || fclogfs == 0) return;
  int fd = zul_fopen(fclogfn, announce ? fclogom : ZUL_OPEN_APPEND);
  if (fd == -1) return;  // tried again at the next attempt to open the driver session
  fclogfd = fd;
  if (debug & DBG_FCLOG)
    printf("FCLOG: open() fn=%s fd=0x%x flg=0x%x\n", fclogfn, fclogfd, fclogfs);
  if (announce) fclog_append_locked(FCLOG_ZUL, FCLOG_NOTCE, "***** Started *****", FCLOG_NOERR);
  fclog_cnt = 0;
  fclog_msg[0] = '\0';
}

static void fclog_flush_locked() {
  if (fclogfd == -1) return;
  zul_flush(fclogfd);
  if (debug & DBG_FCLOG) printf("FCLOG: flush() fn=%s fd=0x%x\n", fclogfn, fclogfd);
}

void fclog_close_msg(bool announce) {
  std::lock_guard<std::mutex> hold(fclog_lock);
  if (fclogfd == -1) return;
  if (announce) fclog_append_locked(FCLOG_ZUL, FCLOG_NOTCE, "***** Halted *****", FCLOG_NOERR);
  fclog_flush_locked();
  zul_fclose(fclogfd);
  if (debug & DBG_FCLOG) printf("FCLOG: close() fn=%s fd=0x%x\n", fclogfn, fclogfd);
  fclogfd = -1;
  // A pending repeat count is dropped, not carried into a later open.
  fclog_cnt = 0;
  fclog_msg[0] = '\0';
}

void fclog_open() {
  fclog_open_msg(true);
}
void fclog_close() {
  fclog_close_msg(true);
}

void fclog_flush() {
  std::lock_guard<std::mutex> hold(fclog_lock);
  fclog_flush_locked();
}

int fclog_size(int sock, char* text, const snd_sw_entry*, int) {
  fclog_flush();
  char size[300];
  zul_fsize(fclogfn, size);
  snprintf(text, fc_room(text), "%s", size);
  return fc_reply(sock, text);
}

int fclog_read(int sock, char* text, const snd_sw_entry*, int) {
  size_t room = fc_room(text);
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = '|';
  char* toks[2];
  if (buf2toks(text, toks, 2) < 2) {
    snprintf(text, room, "%sfclog_read() message is malformed", "Error: ");
    return fc_reply(sock, text);
  }
  uint32_t offset = str2num(toks[0]);
  uint32_t count = str2num(toks[1]);
  {
    // A read ends a repeat run, so the next entry is always written.
    std::lock_guard<std::mutex> hold(fclog_lock);
    if (fclog_cnt > 1) fclog_repeat_line();
    fclog_cnt = 0;
    fclog_msg[0] = '\0';
    fclog_flush_locked();
  }
  if (room < 2) room = 2;
  if (count > room - 1) count = static_cast<uint32_t>(room - 1);
  zul_fread(fclogfn, offset, count, text);
  return fc_reply(sock, text);
}

int fclog_write_msg(int sock, char* text, const snd_sw_entry*, int) {
  size_t room = fc_room(text);
  char* toks[4];
  if (buf2toks(text, toks, 4) < 4) {
    snprintf(text, room, "%sfclog_write_msg() message is malformed", "Error: ");
    return fc_reply(sock, text);
  }
  uint32_t source = str2num(toks[0]);
  uint32_t severity = str2num(toks[1]);
  uint32_t errnum = str2num(toks[3]);
  for (char* p = toks[2]; *p != '\0'; ++p) {
    if (*p == '#')
      *p = '.';
    else if (*p == '+')
      *p = ' ';
  }
  fclog_append(static_cast<int>(source), static_cast<int>(severity), toks[2],
               static_cast<int>(errnum));
  snprintf(text, room, "ok");
  return fc_reply(sock, text);
}
