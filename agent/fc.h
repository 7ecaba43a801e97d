// FCGET and FCSET dispatch, and the driver session entry points the server calls.
#pragma once

#include <cstdint>

extern uint32_t fcg_cnt, fcs_cnt;

int fcget(int sock, char* request);
int fcset(int sock, char* request);
int fcg_stats(char* dest);
int fcs_stats(char* dest);
// Close hook of the FCGET row: driver session, then the event log.
void fc_close();

// Driver session: opened before the first accept; state dump for SIGUSR1.
void snd_open();
void handle_sigusr();
