// kavond request server: start-up, the event loop it hands over to and the halt.
// The program hands in its dispatch table and hooks (dispatch.h); the server itself
// knows no verb.
#pragma once

#include <memory>

#include "agent/server/dispatch.h"
#include "agent/server/loop.h"
#include "agent/server/reqbuf.h"

// Start-up: the settings, the activity log, the signal thread, the listening socket, the
// loop with its object worker, then the program's start hook. Returns the loop to serve;
// null when the program ends here instead, with *status its exit status (the
// configuration check, a refused setting, no port).
std::unique_ptr<kavond_loop> kavond_start(int argc, char** argv, const req_entry* table,
                                          const kavond_hooks& hooks, int* status);

// The program: start-up, then the event loop serving table. Never returns
// normally once serving; exit statuses as documented in README.md.
int kavond_main(int argc, char** argv, const req_entry* table, const kavond_hooks& hooks);

// The halt routine: Halted line, close hooks, connections and listening socket down, exit 0.
[[noreturn]] void kavond_halt(int sig);
// SIGUSR1: progress markers, then the halt.
[[noreturn]] void sigusr_handle(int sig);
