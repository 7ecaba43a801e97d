// The console's and the probe's reading of targets and their resolution on the
// shared client code, and their face of the shared one-shot request
// (client/request.h): its single receive and drain before the close, with the
// clients' debug lines drawn from the steps' results and the failing step's
// name for their error lines.
#include "client/traced_request.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/escape.h"
#include "client/number_text.h"
#include "client/request.h"

const ReqDialect hmkDialect = {"SEND: %s\n", "RECV: %s\n", 0x1, 0x2, 0x4};
const ReqDialect zulDialect = {"Send: %s\n", "Recv: %s\n", 0x1, 0x2, 0x4};

bool reqParseTarget(const char* text, kavclient::Target* target, bool* hasPort) {
  // The port part, by the shared parser's own rule: after "]:" when the host
  // is in brackets, else after the one ":" of the text (two or more make a
  // bare IPv6 address without a port).
  std::string t = text;
  size_t portAt = std::string::npos;
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos && close + 1 < t.size() && t[close + 1] == ':')
      portAt = close + 2;
  } else if (std::count(t.begin(), t.end(), ':') == 1) {
    portAt = t.find(':') + 1;
  }
  *hasPort = portAt != std::string::npos;
  if (*hasPort) {
    long long p = 0;
    if (!wholeNumber(t.c_str() + portAt, &p) || p < reqPortMin || p > reqPortMax) return false;
    t.replace(portAt, std::string::npos, std::to_string(p));
  }
  std::string why;
  return kavclient::parse_target(t, target, &why);
}

std::string shownReply(const std::string& text) {
  static const bool escape = kavclient::escapes_for(STDOUT_FILENO, false);
  return escape ? kavclient::terminal_text(text) : text;
}

int reqResolve(const char* host, int port, ReqTarget* target, char* errmsg, size_t errlen,
               kavclient::Error* why) {
  // A dotted address is used as it stands, with or without a reverse entry (many
  // networks have none); its text stays the host name shown.
  bool byAddr = inet_addr(host) != INADDR_NONE;
  kavclient::Target t;
  t.host = host;
  t.port = static_cast<uint16_t>(port);
  kavclient::Endpoint endpoint;
  if (!kavclient::Endpoint::resolve(t, &endpoint, why)) {
    snprintf(errmsg, errlen, byAddr ? "gethostbyaddr(%s)" : "gethostbyname(%s)", host);
    return 1;
  }
  const auto& all = endpoint.addresses();
  auto v4 = std::find_if(all.begin(), all.end(), [](const kavclient::Address& a) {
    return a.storage.ss_family == AF_INET;
  });
  target->address = v4 != all.end() ? *v4 : all.front();
  target->byAddr = byAddr;
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&target->address.storage),
                  target->address.length, target->addr, sizeof target->addr, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    snprintf(target->addr, sizeof target->addr, "?");
  return 0;
}

int reqOneShot(const ReqDialect& d, uint32_t debug, const kavclient::Address& to,
               const char* request, char* reply, size_t limit, char* errmsg, size_t errlen,
               int timeoutMs) {
  // "Received 0" is no failed call: the error number shown stays what it was.
  const int before = errno;
  const bool trace = debug & d.traceBit;
  if (debug & d.sendBit) printf(d.sendFmt, request);
  const char* failed = nullptr;  // the name of the failing step
  kavclient::RequestOptions o;
  o.timeout = std::chrono::milliseconds(timeoutMs);
  o.limit = limit;
  o.one_receive = true;
  o.drain = true;
  o.trace = [&](const kavclient::StepResult& s) {
    using kavclient::Step;
    switch (s.step) {
      case Step::socket:
        if (trace) printf("Socket: sfd=%x", static_cast<unsigned>(s.result));
        if (s.result < 0) failed = "Socket";
        break;
      case Step::connect:
        if (trace) printf(" connect=%ld", s.result);
        if (s.result < 0) failed = "Connect";
        break;
      case Step::send:
        if (trace) printf(" send=%ld", s.result);
        if (s.result < 0) failed = "Send";
        break;
      case Step::receive:
        if (trace) printf(" recv=%ld", s.result);
        if (s.result < 0) {
          failed = "Receive";
        } else if (s.result == 0) {
          failed = "Received 0";
        } else {
          if (trace) printf("\n");
          // As text: a zero byte in the reply ends the line.
          if (debug & d.recvBit) printf(d.recvFmt, shownReply(std::string(s.data)).c_str());
        }
        break;
      case Step::drain:
        if (debug != 0) printf("SHUTDOWN - received data!\n");
        break;
    }
  };
  // The request is copied before anything lands in reply, which may be the same buffer.
  kavclient::Reply r = kavclient::request(to, std::string(request), o);
  // Every failure comes with its step; should one come without, it still fails.
  if (failed == nullptr && !r.ok()) failed = "Connect";
  if (failed != nullptr) {
    snprintf(errmsg, errlen, "%s", failed);
    if (trace) printf("\n");
    errno = r.ok() ? before : r.error.sys_errno;
    return -1;
  }
  memcpy(reply, r.data.data(), r.data.size());
  reply[r.data.size()] = '\0';
  return 0;
}
