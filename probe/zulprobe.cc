// The probe: resolves its target once, then times an ECHO exchange with a
// fixed payload on a new connection once a second, checks that the payload
// comes back unchanged, reports the agent's revision after the first, and
// ends with status 1 at the first failure.
#include "probe/zulprobe.h"

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/number_text.h"
#include "client/traced_request.h"

namespace {

char host[128];
int32_t port = 5678;
int32_t seqcnt = 3;
uint32_t debug;
ReqTarget target;
char errmsg[256];
char zulBuffer[128];
char zulver[128];
const char zulEchoString[] = "0123456789ABCDEF";

constexpr size_t zulHostMax = 127;

enum : uint32_t { ZOPT_NUMBER = 0x10000, ZOPT_ALLBITS = 0x20000000, ZOPT_FOREVER = 0x40000000 };

// Option rows in the shape of the agent's option table; the probe reads no
// configuration file, so no row has a key. Every target is a 32-bit word; a
// number option takes values from min to max, anything else is refused.
struct CoptEntry {
  const char* opt;
  const char* key;
  void* target;
  uint32_t type;
  const char* desc;
  long long min, max;
};
const CoptEntry copts[] = {
    {"-p", nullptr, &port, ZOPT_NUMBER, "[port]   -set port #", reqPortMin, reqPortMax},
    {"-d", nullptr, &debug, ZOPT_NUMBER, "[flags]  -set debug flags", 0, UINT32_MAX},
    {"-s", nullptr, &seqcnt, ZOPT_FOREVER, "         -loop forever", 0, 0},
    {"-v", nullptr, &debug, ZOPT_ALLBITS, "         -verbose", 0, 0},
    {nullptr, nullptr, nullptr, 0, nullptr, 0, 0},
};

void printOption(const CoptEntry& c) {
  printf("  %s %s\n", c.opt, c.desc);
}

void setWord(void* t, uint32_t v) {
  memcpy(t, &v, sizeof v);
}

[[noreturn]] void zulUsage() {
  printf("\nusage:\n   zulprobe [options] hostname\n");
  printf("options:\n");
  for (const CoptEntry* c = copts; c->opt; c++) printOption(*c);
  printf("\n");
  exit(0);
}

[[noreturn]] void serror(const char* text) {
  int e = errno;
  printf("%s Error %d: %s\n\n", text, e, strerror(e));
  exit(1);
}

// A failed look-up ends with the resolver's own error, not errno (which the
// resolver does not set, so it would read "Error 0: Success"); only a failed
// system call inside the resolver leaves an error number.
[[noreturn]] void resolveError(const char* text, const kavclient::Error& why) {
  if (why.sys_errno != 0)
    printf("%s Error %d: %s\n\n", text, why.sys_errno, strerror(why.sys_errno));
  else
    printf("%s Error: %s\n\n", text, why.message.c_str());
  exit(1);
}

// A number option's value: refused with the option's usage line when it is no
// number or out of the option's range (a port of 70000 would be another port).
uint32_t optionNumber(const CoptEntry& c, const char* text) {
  long long v = 0;
  if (!wholeNumber(text, &v) || v < c.min || v > c.max) {
    printOption(c);
    exit(1);
  }
  return static_cast<uint32_t>(v);
}

// The monotonic clock: a time of day that is set back would make an exchange last
// less than nothing.
uint32_t milliTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

// The times of the exchanges, for the line after the last one.
struct RoundTimes {
  int32_t count = 0;
  uint32_t min = 0, max = 0;
  uint64_t total = 0;
  void add(uint32_t ms) {
    min = count == 0 || ms < min ? ms : min;
    max = ms > max ? ms : max;
    total += ms;
    count++;
  }
  uint32_t average() const {
    return count == 0 ? 0 : static_cast<uint32_t>((total + static_cast<uint64_t>(count) / 2) / count);
  }
};

int zulRequest(const char* request, char* reply, size_t limit) {
  return reqOneShot(zulDialect, debug, target.address, request, reply, limit, errmsg,
                    sizeof errmsg);
}

void zulEcho() {
  snprintf(zulBuffer, sizeof zulBuffer, "%s%s", "ECHO", zulEchoString);
  if (zulRequest(zulBuffer, zulBuffer, sizeof zulBuffer - 1) == -1) serror(errmsg);
  int cmp = strcmp(zulBuffer, zulEchoString);
  if (debug & 0x10) printf("Echo: cmp=%d buf=%s\n", cmp, shownReply(zulBuffer).c_str());
  if (cmp != 0) {
    snprintf(errmsg, sizeof errmsg, "Compare");
    serror(errmsg);
  }
}

void zulRevision() {
  snprintf(zulBuffer, sizeof zulBuffer, "REV");
  if (zulRequest(zulBuffer, zulBuffer, sizeof zulBuffer - 1) == -1)
    snprintf(zulver, sizeof zulver, "???");
  else
    snprintf(zulver, sizeof zulver, "%s", zulBuffer);
}

}  // namespace

int zulMain(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--help") == 0) zulUsage();
  for (int i = 1; i < argc; i++) {
    if (i == argc - 1) {
      // The host is a target as the other clients take it: "host", "host:port",
      // "[v6addr]", "[v6addr]:port" or a bare IPv6 address; a port it names wins
      // over -p. A host that does not fit, or a target that is none, is refused
      // with the usage text.
      kavclient::Target t;
      bool hasPort = false;
      if (!reqParseTarget(argv[i], &t, &hasPort) || t.host.size() > zulHostMax) zulUsage();
      snprintf(host, sizeof host, "%s", t.host.c_str());
      if (hasPort) port = t.port;
      break;
    }
    const CoptEntry* c = copts;
    while (c->opt && strcmp(c->opt, argv[i]) != 0) c++;
    if (c->opt == nullptr) zulUsage();
    switch (c->type) {
      case ZOPT_NUMBER:
        setWord(c->target, optionNumber(*c, argv[++i]));
        break;
      case ZOPT_ALLBITS:
        setWord(c->target, 0xFFFFFFFFu);
        break;
      case ZOPT_FOREVER:
        setWord(c->target, 0x10000000u);
        break;
    }
  }
  if (host[0] == '\0') {
    printf("No hostname specified.\n");
    zulUsage();
  }
  kavclient::Error why;
  if (reqResolve(host, port, &target, errmsg, sizeof errmsg, &why) != 0) resolveError(errmsg, why);
  if (debug & 0x20)
    printf(target.byAddr ? "Name: gethostbyaddr(%s)\n" : "Name: gethostbyname(%s)\n", host);
  if (target.byAddr)
    printf("\nTrying %s:%d....\n\n", target.addr, port);
  else
    printf("\nTrying %s:%d (%s)....\n\n", host, port, target.addr);
  // "zulprobe host:port (addr)", or "zulprobe addr:port" for a dotted address.
  char who[512];
  if (target.byAddr)
    snprintf(who, sizeof who, "zulprobe %s:%d", target.addr, port);
  else
    snprintf(who, sizeof who, "zulprobe %s:%d (%s)", host, port, target.addr);
  RoundTimes times;
  for (int32_t j = 0; j < seqcnt; j++) {
    uint32_t t0 = milliTime();
    zulEcho();
    uint32_t t1 = milliTime();
    if (j == 0) {
      zulRevision();
      printf("ZUL version=%s\n", shownReply(zulver).c_str());
    }
    if (debug & 0x8) printf("Time: start=%u  end=%u\n", t0, t1);
    uint32_t dt = t1 - t0;
    times.add(dt);
    printf("%s seq=%d, time=%ums\n", who, j, dt);
    timespec sec{1, 0};
    nanosleep(&sec, nullptr);
  }
  printf("%s rounds=%d, min/avg/max=%u/%u/%ums\n", who, times.count, times.min, times.average(),
         times.max);
  printf("\n");
  return 0;
}
