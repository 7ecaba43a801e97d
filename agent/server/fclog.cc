// The Fibre Channel event log. Entries come from the main thread, the receive thread
// of the message library and the halt (which runs on the signal thread, never inside
// an asynchronous handler), so one short lock serializes them instead of a busy flag
// that would drop entries.
#include "agent/server/fclog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/server/config.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/util.h"

int fclogfd = -1;

static char fclbuf[FCLOG_ENTRY];     // the entry being composed
static char fclog_msg[FCLOG_ENTRY];  // the last entry written
static int fclog_cnt = 0;            // occurrences of fclog_msg: 1 when written, + repeats
static std::mutex fclog_lock;

// The entry that says how many entries a failed or cut write cost, once writing works again.
static int fclog_loss_line(char* dest, size_t size, uint32_t lost, int err) {
  return snprintf(dest, size, "%s *** *****: %u entries lost (%s).\n", ourtime(), lost,
                  strerror(err));
}
static zul_log_writer fclog_writer("event log", fclogfn, fclog_loss_line);

const char* fclog_source(int source) {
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

const char* fclog_severity(int severity) {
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
  debug_print(DBG_FCLOG, "FCLOG: repeat() %s", line);
  zul_fwrbuf(fclogfd, line, &fclog_writer);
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
  // Long texts are cut so that the entry keeps its error suffix and line end. Texts
  // come from the driver and from management stations too: one entry, one line.
  int room = FCLOG_ENTRY - 1 - hl - tl;
  char clean[FCLOG_ENTRY];
  zul_escape(text != nullptr ? text : "", clean, room > 0 ? static_cast<size_t>(room) + 1 : 1,
             false);
  snprintf(fclbuf, sizeof fclbuf, "%s%.*s%s", head, room > 0 ? room : 0, clean, tail);
  int len = static_cast<int>(strlen(fclbuf));
  if (fclog_msg[0] != '\0' && strcmp(fclbuf + OURTIME_LEN, fclog_msg + OURTIME_LEN) == 0) {
    fclog_cnt++;
    debug_print(DBG_FCLOG, "FCLOG: repeat() cnt=%d\n", fclog_cnt);
    return len;
  }
  if (fclog_cnt > 1) fclog_repeat_line();
  fclog_cnt = 1;
  memcpy(fclog_msg, fclbuf, sizeof fclog_msg);
  debug_print(DBG_FCLOG, "FCLOG: append() %s", fclbuf);
  return zul_fwrbuf(fclogfd, fclbuf, &fclog_writer);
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
  fclog_writer.reset();
  debug_print(DBG_FCLOG, "FCLOG: open() fn=%s fd=0x%x flg=0x%x\n", fclogfn, fclogfd, fclogfs);
  if (announce) fclog_append_locked(FCLOG_ZUL, FCLOG_NOTCE, "***** Started *****", FCLOG_NOERR);
  fclog_cnt = 0;
  fclog_msg[0] = '\0';
}

static void fclog_flush_locked() {
  if (fclogfd == -1) return;
  zul_flush(fclogfd);
  debug_print(DBG_FCLOG, "FCLOG: flush() fn=%s fd=0x%x\n", fclogfn, fclogfd);
}

void fclog_close_msg(bool announce) {
  std::lock_guard<std::mutex> hold(fclog_lock);
  if (fclogfd == -1) return;
  if (announce) fclog_append_locked(FCLOG_ZUL, FCLOG_NOTCE, "***** Halted *****", FCLOG_NOERR);
  fclog_flush_locked();
  zul_fclose(fclogfd);
  debug_print(DBG_FCLOG, "FCLOG: close() fn=%s fd=0x%x\n", fclogfn, fclogfd);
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

void fclog_end_run() {
  std::lock_guard<std::mutex> hold(fclog_lock);
  if (fclog_cnt > 1) fclog_repeat_line();
  fclog_cnt = 0;
  fclog_msg[0] = '\0';
  fclog_flush_locked();
}
