// The requests that read the activity log: LOGSIZE and LOGREAD.
#pragma once

#include <cstdint>

extern uint32_t log_sizes;
extern uint32_t log_reads;
extern uint32_t log_cfg;  // LOGSIZE's enable setting (always enabled)

int log_size(int sock, char* request);
int log_read(int sock, char* request);
int log_reply(int sock, char* text);
int log_stats(char* dest);

// The text a reply that cannot be sent is reported with.
inline constexpr char LOG_SEND_FAILED[] = "LOGREPLY(send()) ERROR\n";
