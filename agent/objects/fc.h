// FCGET and FCSET: the two requests of the object tree, their statistics and close
// hook. The reply that every object handler ends with is in fcreply.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Counted on the object worker, read by STATS on the main thread.
extern std::atomic<uint32_t> fcg_cnt, fcs_cnt;

// The object tree's prefix, every object's identifier begins with it.
constexpr const char* FC_TREE = ".1.3.6.1.4.1.32473.3.";

// Request handlers of the dispatch table: the whole request text, verb included.
int fcget(int sock, char* request);
int fcset(int sock, char* request);
// A request that waited its whole driver wait in the queue behind one the driver holds:
// counted and logged as its handler does, answered "Error: driver timeout" (or its
// disabled reply).
int fc_overdue(int sock, char* request);
// "FCGET ;12" style statistics lines.
int fcg_stats(char* dest);
int fcs_stats(char* dest);
// Close hook of the FCGET row: driver session, then the event log.
void fc_close();
