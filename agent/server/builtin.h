// The built-in requests REV, ECHO, STATS and CONFIG.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/server/config.h"

// The texts a reply that cannot be sent is reported with; REV, ECHO and STATS put the
// program's name and ": " before theirs.
inline constexpr char REV_SEND_FAILED[] = "REV(send())";
inline constexpr char ECHO_SEND_FAILED[] = "ECHO(send())";
inline constexpr char STATS_SEND_FAILED[] = "STATS(send())";
inline constexpr char CONF_SEND_FAILED[] = "CONFIG(send())";

extern uint32_t rev_cnt;
extern uint32_t echo_cnt;
extern uint32_t stats_cnt;
extern uint32_t conf_cnt;

int rev_main(int sock, char* request);
int echo_main(int sock, char* request);
int stats_main(int sock, char* request);
int stat_main(int sock, char* name);
int conf_main(int sock, char* request);

int rev_stats(char* dest);
int echo_stats(char* dest);
int stats_stats(char* dest);
int conf_stats(char* dest);

// key;value; pairs of an option table at dest (at most size bytes, terminated).
int conf_out(const copt_entry* table, char* dest, size_t size);
