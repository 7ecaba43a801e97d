// kavond's dispatch table and hooks: the request server (agent/server/) knows no verb of
// its own; its table is composed here from the built-in requests, the file server, the
// activity log and the object tree (agent/objects/), with how each verb reports a reply
// that could not be delivered, and the driver session is hooked into start-up and SIGUSR1.
#include "agent/kavond_table.h"

#include <cstring>

#include "agent/driver/sndsession.h"
#include "agent/driver/sndwait.h"
#include "agent/objects/fc.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/fcmulti.h"
#include "agent/server/builtin.h"
#include "agent/server/config.h"
#include "agent/server/http.h"
#include "agent/server/log.h"
#include "agent/server/logreq.h"

// STATS answers in table order; a request belongs to the first row whose verb is a
// prefix of its text; the close hooks run in table order at the halt. FCGETM, the
// many-objects request, comes last so that the rows before it keep their places in STATS.
// clang-format off
const req_entry kavond_table[] = {
  {"GET ",    httpget,    http_stats,  nullptr,   &http_cfg},
  {"FCGET ",  fcget,      fcg_stats,   fc_close,  &fcg_cfg},
  {"FCSET ",  fcset,      fcs_stats,   nullptr,   &fcs_cfg},
  {"REV",     rev_main,   rev_stats,   nullptr,   &rev_cfg},
  {"ECHO",    echo_main,  echo_stats,  nullptr,   &echo_cfg},
  {"STATS",   stats_main, stats_stats, nullptr,   &stats_cfg},
  {"CONFIG",  conf_main,  conf_stats,  nullptr,   &conf_cfg},
  {"LOGSIZE", log_size,   log_stats,   log_close, &log_cfg},
  {"LOGREAD", log_read,   nullptr,     nullptr,   nullptr},
  {"FCGETM ", fcgetm,     fcm_stats,   nullptr,   &fcg_cfg},
  {nullptr,   nullptr,    nullptr,     nullptr,   nullptr},
};
// clang-format on

// What a reply that the server could not deliver after its handler returned is
// reported as: the text each handler reports its own failed send with. GET reports
// its own, piece by piece; INVMSG has no reply.
// clang-format off
static const req_report kavond_reports[] = {
  {"FCGET ",  FC_SEND_FAILED,    false},
  {"FCSET ",  FC_SEND_FAILED,    false},
  {"REV",     REV_SEND_FAILED,   true},
  {"ECHO",    ECHO_SEND_FAILED,  true},
  {"STATS",   STATS_SEND_FAILED, true},
  {"CONFIG",  CONF_SEND_FAILED,  false},
  {"LOGSIZE", LOG_SEND_FAILED,   false},
  {"LOGREAD", LOG_SEND_FAILED,   false},
  {"FCGETM ", FCM_SEND_FAILED,   false},
  {nullptr,   nullptr,           false},
};
// clang-format on

// The requests that wait for the driver: served one at a time on the object worker.
static const char* const kavond_object_verbs[] = {"FCGET ", "FCSET ", "FCGETM ", nullptr};

// An object request still queued once the driver wait has passed since its arrival.
static int object_overdue(int sock, char* request) {
  constexpr char many[] = "FCGETM ";
  if (strncmp(request, many, sizeof many - 1) == 0) return fcgetm_overdue(sock, request);
  return fc_overdue(sock, request);
}

// The driver session opens at start (and again on demand before object requests);
// SIGUSR1 adds the rendezvous' progress markers to the server's.
const kavond_hooks kavond_driver_hooks = {snd_open,           handle_sigusr, kavond_reports,
                                          kavond_object_verbs, object_overdue, SND_DRIVER_TIMEOUT_MS};
