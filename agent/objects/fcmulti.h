// FCGETM: many objects of the tree in one exchange. Each object is served exactly as its
// own FCGET would be (driver exchange, FCGET count, debug and log lines), its reply captured
// and framed by its length, so no value (line ends, zero bytes, empty replies) can break
// the framing:
//
//   request:  FCGETM ID ID ...          ids absolute (.1.3.6.1.4.1.32473.3.x) or relative
//                                       to the tree's prefix (3.5.1.4.NAME.0)
//   reply:    FCGETM ANSWERED ASKED\n   then ANSWERED records, in the order asked:
//             LENGTH\n BYTES \n         BYTES exactly what FCGET would have sent
//
// ANSWERED < ASKED marks a truncation: the objects after them were not served, because
// their replies could pass FCGETM_REPLY_MAX, or because an object found the driver gone
// (its exchange timed out, or the session is closed: each of the next objects would wait the
// whole driver wait again, or meet the same). Disabled exactly when FCGET is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Counted on the object worker, read by STATS on the loop.
extern std::atomic<uint32_t> fcm_cnt;

// The reply never grows past this many bytes: an object is served only while its largest
// possible reply still fits.
constexpr size_t FCGETM_REPLY_MAX = 1u << 20;

int fcgetm(int sock, char* request);
// The text a reply that cannot be sent is reported with.
inline constexpr char FCM_SEND_FAILED[] = "FCGETM(send()) ERROR:";
// An FCGETM still queued when the driver wait has passed since its arrival (the request
// before it is held by a driver that does not answer): its first object answers the
// driver's time-out, which ends the request, as if it had waited itself.
int fcgetm_overdue(int sock, char* request);
// "FCGETM ;3"
int fcm_stats(char* dest);
