// Facts of this agent process (see process.h); the server's start-up fills them in.
#include "agent/server/process.h"

char pname[128];
char proc_id[32];
char localhost[129];
time_t starttime;
char upsince[32];
const char rev[] = "3.3 Build 40";
std::atomic<int> kavond_halt_in_progress{0};
