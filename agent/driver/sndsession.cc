// The driver session: opened at start and again on demand before object requests while
// it is not open; after a loss of the driver (gone, or silent past the library's wait) it is
// closed and opened anew there, as the first open does; closed for good at halt.
#include "agent/driver/sndsession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "agent/driver/sndreply.h"
#include "agent/driver/sndwait.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/flags.h"
#include "agent/server/process.h"
#include "imsg_lib/imsg_lib.h"

std::atomic<int> snd_opened{0};
int snd_state = 0;
uint8_t i_msg_inited = 0;
int openCount = 0;
uint32_t kavond_handle = 0;
uint32_t kavond_handle_value = 'D' | 'N' << 8 | 'V' << 16 | static_cast<uint32_t>('K') << 24;
uint32_t Request_id = 1;

static constexpr int SND_MAX_ATTEMPTS = 5;  // an opening's first call stops after this many more

// openCount when the current opening began: 0 for the first, the count at the loss for a
// reopening, so that each opening makes its six first attempts with handles never used.
static int open_base = 0;
// The session was lost and is being opened anew: its completion is logged as a reopening.
static bool snd_reopening = false;
// The last opening found no driver: while it stays away, the openings that fail the same
// way write nothing more, so that the event log keeps the loss and the recovery.
static bool snd_init_failing = false;

// Open (main thread) and close (halt, signal thread) never interleave; the close gives up
// waiting after a while, since the process ends right after it anyway.
static std::mutex session_lock;

static bool session_try_lock(int ms) {
  for (int waited = 0; !session_lock.try_lock(); waited += 10) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

static const char* const snd_state_names[] = {"READY", "STANDBY", "UNLOADED", "SUSPEND"};

// The driver went away or fell silent under the session, open or still registering (the
// library has reported the loss): the session is marked closed and the library shut down,
// so that the open below starts from the beginning as the first one did. No
// deregistration: the driver forgot the registration with the connection, and the
// library's shut-down ends its receive thread. A driver that stays silent is lost again at
// every reopening; its entry is written once, until the session is open again.
static void snd_lost() {
  if (!snd_reopening) {
    debug_print(DBG_SESSION, "snd_open() Driver connection lost.\n");
    fclog_append(FCLOG_ZUL, FCLOG_WARNG, "Driver connection lost", FCLOG_NOERR);
  }
  snd_opened = 0;
  i_msg_done();
  i_msg_inited = 0;
  open_base = openCount;
  snd_reopening = true;
}

void snd_open() {
  if (snd_opened && !i_msg_dev_lost()) return;
  std::lock_guard<std::mutex> hold(session_lock);
  if (i_msg_inited && i_msg_dev_lost()) snd_lost();
  if (snd_opened) return;
  fclog_open();
  if (!snd_init_failing) fclog_append(FCLOG_ZUL, FCLOG_DEBUG, "snd_open", FCLOG_NOERR);
  if (snd_state != 0) {
    fclog_append(FCLOG_ZUL, FCLOG_ERROR, "snd_open() Driver state \"Not Ready\"", snd_state);
    return;
  }
  if (int code = thread_init(); code != 0) {
    debug_print(DBG_SESSION, "snd_open() thread_init error %d\n", code);
    fclog_append(FCLOG_ZUL, FCLOG_ERROR, "Thread init failed", code);
    return;
  }
  if (i_msg_inited == 0) {
    i_msg_inited = static_cast<uint8_t>(i_msg_init());
    if (i_msg_inited == 0) {
      debug_print(DBG_SESSION, "snd_open() Initialization failed.\n");
      if (!snd_init_failing) fclog_append(FCLOG_ZUL, FCLOG_ERROR, "Initialization failed", FCLOG_NOERR);
      snd_init_failing = true;
      return;
    }
    snd_init_failing = false;
    debug_print(DBG_SESSION, "snd_open() Initialization completed.\n");
    fclog_append(FCLOG_ZUL, FCLOG_NOTCE, "Initialization completed", FCLOG_NOERR);
  }
  uint32_t pid = static_cast<uint32_t>(strtoul(proc_id, nullptr, 10));
  while (snd_opened != 1) {
    // The number is kept to the lower 16 bits, so that a process id above 65535 cannot
    // change the tag in the upper half; consecutive attempts still get distinct handles.
    kavond_handle = (kavond_handle_value & 0xFFFF0000u) | ((pid + openCount) & 0xFFFFu);
    openCount++;
    char line[128];
    // The handle in plain hex digits after the "0x" (glibc's %p would add its own "0x").
    snprintf(line, sizeof line, "snd_open() handle=0x%x name=%s", kavond_handle, SND_REGISTER_NAME);
    debug_print(DBG_SESSION, "%s\n", line);
    fclog_append(FCLOG_ZUL, FCLOG_DEBUG, line, FCLOG_NOERR);
    if (i_register_msg_handler(kavond_handle, SND_REGISTER_NAME, nullptr, kavond_msg_handler) ==
        iSuccess) {
      snd_opened = 1;
    } else {
      debug_print(DBG_SESSION, "snd_open() Registration failed: error (%d)\n", 1);
      fclog_append(FCLOG_ZUL, FCLOG_ERROR, "Registration failed", 1);
      // Over a lost connection every further attempt fails at once: the next request opens
      // the library anew instead.
      if (openCount - open_base > SND_MAX_ATTEMPTS || i_msg_dev_lost()) break;
    }
  }
  if (snd_opened == 1) {
    debug_print(DBG_SESSION, "snd_open() Driver open completed.\n");
    fclog_append(FCLOG_ZUL, FCLOG_NOTCE, "Registration completed", FCLOG_NOERR);
    if (snd_reopening) {
      debug_print(DBG_SESSION, "snd_open() Driver session reopened.\n");
      fclog_append(FCLOG_ZUL, FCLOG_NOTCE, "Driver session reopened", FCLOG_NOERR);
      snd_reopening = false;
    }
  }
}

void snd_close() {
  debug_print(DBG_SESSION, "snd_close\n");
  fclog_append(FCLOG_ZUL, FCLOG_DEBUG, "snd_close", FCLOG_NOERR);
  if (!session_try_lock(1000)) return;
  std::lock_guard<std::mutex> hold(session_lock, std::adopt_lock);
  if (snd_opened == 0) return;
  snd_opened = 0;
  debug_print(DBG_SESSION, "snd_close: calling i_deregister_msg_handler\n");
  // A driver that is gone has forgotten the registration already.
  if (!i_msg_dev_lost()) i_deregister_msg_handler(kavond_handle);
  debug_print(DBG_SESSION, "snd_close: calling i_msg_done\n");
  i_msg_done();
  debug_print(DBG_SESSION, "snd_close: calling snd_close_bh\n");
  snd_close_bh();
  debug_print(DBG_SESSION, "snd_close: done.\n");
}

void snd_setstate(int state) {
  if (state == snd_state) {
    debug_print(DBG_SESSION, "snd_state already set to %d.\n", state);
    return;
  }
  if (state >= 0 && state <= 3) {
    char line[64];
    snprintf(line, sizeof line, "Driver state changed to %s.", snd_state_names[state]);
    fclog_append(FCLOG_ZUL, FCLOG_NOTCE, line, FCLOG_NOERR);
    snd_state = state;
  } else {
    fclog_append(FCLOG_ZUL, FCLOG_ERROR, "Internal Error - State", state);
  }
}
