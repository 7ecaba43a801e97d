// FCGET and FCSET: the two requests of the object tree, their statistics and close
// hook, the reply that every object handler ends with, and the shared error replies.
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

// Sends text (one zero byte when empty): 0 when all of it went out, else 1 (reported).
int fc_reply(int sock, char* text);
// The text a reply of FCGET or FCSET that cannot be sent is reported with.
inline constexpr char FC_SEND_FAILED[] = "FCREPLY(send()) ERROR:";
// The error reply "Error: " and the formatted reason, written at text (fc_room(text)
// bytes, cut to fit) and sent; returns fc_reply's result.
[[gnu::format(printf, 3, 4)]] int fc_error_reply(int sock, char* text, const char* format, ...);
// Error replies quoting text: "Error: Deprecated(...)", "Error: No such member(...)",
// "Error: Not supported yet(...)", "Error: Invalid OID length(...)".
int fc_deprecated(int sock, const char* text);
int fc_noSuchMember(int sock, const char* text);
int fc_notYet(int sock, const char* text);
int fc_badOIDlen(int sock, const char* text);

// Bytes a handler may write at text: to the end of the request buffer of the request
// being served (terminator included); for a text outside it, its own length + 1.
size_t fc_room(const char* text);
