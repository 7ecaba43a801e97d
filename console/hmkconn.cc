// The console's target (host text and port), its resolution into a socket
// address with the "Trying" line, the request function through which every
// exchange with the agent passes, and the error report with the console's
// error table.
#include "console/hmkconn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/traced_request.h"

char host[128];
int port = 5678;
kavclient::Address hostsin;
char addr[128];
char errmsg[256];
uint32_t debug;
int hmkFailed;

void hmkFail() {
  hmkFailed = 1;
}

const ErrDef errdefs[] = {
    {1, "host info not found"},
    {2, "not implemented yet"},
    {3, "stale system data - re\"scan\" needed"},
    {4, "argument exceeds available."},
    {0, nullptr},
};

int setHostPort(char* target) {
  kavclient::Target t;
  bool hasPort = false;
  if (!reqParseTarget(target, &t, &hasPort) || t.host.size() > hmkHostMax) return -1;
  snprintf(host, sizeof host, "%s", t.host.c_str());
  if (hasPort) port = t.port;
  return 0;
}

int hmkResolve() {
  ReqTarget t;
  kavclient::Error why;
  if (reqResolve(host, port, &t, errmsg, sizeof errmsg, &why) != 0) {
    hmkError(errmsg, 1);
    return 1;
  }
  if (debug & 0x10)
    printf(t.byAddr ? "Name: gethostbyaddr(%s)\n" : "Name: gethostbyname(%s)\n", host);
  hostsin = t.address;
  snprintf(addr, sizeof addr, "%s", t.addr);
  printf("\nTrying %s(%s):%d ...\n", host, addr, port);
  return 0;
}

int hmkRequest(const char* request, char* reply, size_t limit) {
  return reqOneShot(hmkDialect, debug, hostsin, request, reply, limit, errmsg, sizeof errmsg);
}

void hmkError(const char* prefix, int code) {
  hmkFail();
  if (code == -1) {
    int e = errno;
    printf("%s Error %d: %s\n", prefix, e, strerror(e));
    return;
  }
  for (const ErrDef* d = errdefs; d->code != 0; d++) {
    if (d->code == code) {
      printf("%s Error %d: %s\n", prefix, code, d->message);
      return;
    }
  }
  printf("%s Error %d\n", prefix, code);
}
