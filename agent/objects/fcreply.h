// The reply that every object handler ends with and the shared error replies of FCGET
// and FCSET. Below both the requests (fc) and the object tables and handlers, which
// all answer through it.
#pragma once

#include <cstddef>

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

// Marks request as the request buffer being served (for fc_room) while it lives.
class fc_serving {
 public:
  explicit fc_serving(char* request);
  ~fc_serving();
  fc_serving(const fc_serving&) = delete;
  fc_serving& operator=(const fc_serving&) = delete;
};
