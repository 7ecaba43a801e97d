// What hmkcon and zulprobe add to the shared client code (client/target.h):
// the console's way to read a target (a port in any base the console reads
// numbers in), the resolution with the console's rules (a dotted address
// needs a reverse entry; a name's IPv4 address comes first), and their trace
// and error names over the shared one-shot request (client/request.h: connect,
// one send, one receive, drain, close). The clients differ only in their debug
// texts, their debug bits and their buffer sizes, which come in as
// parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/target.h"

// Debug texts and bits of one client.
struct ReqDialect {
  const char* sendFmt;  // "SEND: %s\n" (console) or "Send: %s\n" (probe)
  const char* recvFmt;  // "RECV: %s\n" or "Recv: %s\n"
  uint32_t traceBit;    // socket/connect/send/recv trace line
  uint32_t sendBit;     // request text
  uint32_t recvBit;     // reply text
};

extern const ReqDialect hmkDialect;
extern const ReqDialect zulDialect;

constexpr long long reqPortMin = 1, reqPortMax = 65535;  // the ports TCP has

// Reads "host", "host:port", "[v6addr]:port" or a bare IPv6 address with the
// shared target parser; the port may be written in any base the console
// reads numbers in ("0x162E", "010"), and must be from 1 to 65535. False for
// anything the parser refuses. hasPort tells whether the text named a port
// (target->port is the default otherwise).
bool reqParseTarget(const char* text, kavclient::Target* target, bool* hasPort);

// Time-out of every request, from the socket to the reply, so that a hung
// agent never hangs a client; a time-out fails the step it cuts short like any
// other failed call (error number ETIMEDOUT).
constexpr int reqTimeoutMs = 15000;

// A resolved target.
struct ReqTarget {
  kavclient::Address address;  // where every request goes
  char addr[128];              // numeric text of the address
  bool byAddr;                 // the host text was a dotted address
};

// Resolves host by getaddrinfo (client/target.h): a dotted IPv4 address is
// taken as it stands (no reverse entry needed); of a name's addresses the
// first IPv4 one is taken, else the first. Fills target on success and
// returns 0; on failure writes "gethostbyaddr(host)" or "gethostbyname(host)"
// into errmsg, the resolver's own error into *why, and returns 1 (the caller
// reports it).
int reqResolve(const char* host, int port, ReqTarget* target, char* errmsg, size_t errlen,
               kavclient::Error* why);

// A reply as the console and the probe print it: with its control characters escaped
// when standard output is a terminal (client/escape.h), else as it came.
std::string shownReply(const std::string& text);

// Sends request (without its terminator) and receives once, at most limit
// bytes, into reply (which holds limit + 1 bytes and may be the request's own
// buffer); then drains and closes. Returns 0, or -1 with the failing step's
// name in errmsg ("Socket", "Connect", "Send", "Receive", "Received 0"). On
// failure errno is the error of the call that failed, kept across the
// teardown ("Received 0" leaves it as it was). Prints only its debug output
// under debug: the request, the step trace, the reply, each drained chunk.
int reqOneShot(const ReqDialect& dialect, uint32_t debug, const kavclient::Address& to,
               const char* request, char* reply, size_t limit, char* errmsg, size_t errlen,
               int timeoutMs = reqTimeoutMs);
