// Facts of this agent process, set once at start-up and read everywhere: the program
// name of the debug lines, the process id, the host name, the start time (the origin
// of the millisecond clock) and its text, and the agent's revision; and whether the
// halt is under way, which every thread that serves looks at.
#pragma once

#include <atomic>
#include <ctime>

extern char pname[128];
extern char proc_id[32];
extern char localhost[129];
extern time_t starttime;
extern char upsince[32];
extern const char rev[];  // "3.3 Build 40"
extern std::atomic<int> kavond_halt_in_progress;  // set once by the halt routine
