// The console's scan of its target (revision, adapter count, and for each
// adapter its name, port WWN and node WWN), the stale and range checks that
// guard every display, the FCGET request texts built from the current
// selection, and the fetch of table rows into fixed-width fields.
#include "console/hmkscan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/number_text.h"
#include "client/traced_request.h"
#include "console/hmkconn.h"

AdapterEntry adapters[hmkAdapMax];
int adapCount;
int rescan = 1;
char zulVer[64];

int hmkAdapIdx;
char hmkAdapName[82];
int hmkPortIdx;
char hmkPortWWN[18];
int hmkConnIdx;
int hmkNodeIdx;
char hmkNodeWWN[18];
int hmkRemNodeIdx;
char hmkRemNodeWWN[18];
int hmkRemPortIdx;
char hmkRemPortWWN[18];
int hmkRemLunIdx;

char twigBuf[256];
char fcGetBuf[2048];
char reqBuf[2048];
char hmkReqBuf[2048];

namespace {

const char fcgetPrefix[] = "FCGET .1.3.6.1.4.1.32473.3.";
const char agentErrorPrefix[] = "Error: ";

// The index flag table: bit, number or text variable, in append order.
struct IndexRow {
  uint32_t bit;
  const int* num;
  const char* text;
};
const IndexRow indexRows[] = {
    {IDX_ADAP, &hmkAdapIdx, nullptr},
    {IDX_ADAPNAME, nullptr, hmkAdapName},
    {IDX_PORT, &hmkPortIdx, nullptr},
    {IDX_PORTWWN, nullptr, hmkPortWWN},
    {IDX_CONN, &hmkConnIdx, nullptr},
    {IDX_NODE, &hmkNodeIdx, nullptr},
    {IDX_NODEWWN, nullptr, hmkNodeWWN},
    {IDX_REMNODE, &hmkRemNodeIdx, nullptr},
    {IDX_REMNODEWWN, nullptr, hmkRemNodeWWN},
    {IDX_REMPORT, &hmkRemPortIdx, nullptr},
    {IDX_REMPORTWWN, nullptr, hmkRemPortWWN},
    {IDX_REMLUN, &hmkRemLunIdx, nullptr},
    {0, nullptr, nullptr},
};

// Appends to the text in buf without passing its size.
void appendf(char* buf, size_t size, const char* fmt, const char* s, int n, bool isNum) {
  size_t len = strnlen(buf, size);
  if (len + 1 >= size) return;
  if (isNum)
    snprintf(buf + len, size - len, fmt, n);
  else
    snprintf(buf + len, size - len, fmt, s);
}

// One scan request: the object text in twigBuf, its FCGET request in
// fcGetBuf, the reply into buffer. A failed request leaves buffer empty.
int fcgetInto(char* buffer, size_t limit) {
  buildFCGET(fcGetBuf, sizeof fcGetBuf, twigBuf);
  int rc = hmkRequest(fcGetBuf, buffer, limit);
  if (rc != 0) buffer[0] = '\0';
  return rc;
}

}  // namespace

bool hmkIsAgentError(const char* reply) {
  return strncmp(reply, agentErrorPrefix, sizeof agentErrorPrefix - 1) == 0;
}

void buildFCGET(char* buf, size_t size, const char* suffix) {
  snprintf(buf, size, "%s%s", fcgetPrefix, suffix);
}

void hmkBuildReq(char* buf, size_t size, const char* suffix, uint32_t flags) {
  buildFCGET(buf, size, suffix);
  for (const IndexRow* r = indexRows; r->bit != 0; r++) {
    if (!(flags & r->bit)) continue;
    if (r->num)
      appendf(buf, size, ".%d", nullptr, *r->num, true);
    else
      appendf(buf, size, ".%s", r->text, 0, false);
  }
}

int hmkGetReq(const char* suffix, uint32_t flags, char* buf, size_t limit) {
  hmkBuildReq(buf, limit + 1, suffix, flags);
  return hmkRequest(buf, buf, limit);
}

int getZulRevision(char* buffer, size_t limit) {
  snprintf(buffer, limit + 1, "REV");
  int rc = hmkRequest(buffer, buffer, limit);
  if (rc != 0) buffer[0] = '\0';
  return rc;
}

int getAdapterCount(char* buffer, size_t limit) {
  snprintf(twigBuf, sizeof twigBuf, "3.1.0");
  return fcgetInto(buffer, limit);
}

int getAdapterName(int number, char* buffer, size_t limit) {
  snprintf(twigBuf, sizeof twigBuf, "%s.%d", "3.2.1.2", number);
  return fcgetInto(buffer, limit);
}

int getPortWWN(const char* name, int portNumber, char* buffer, size_t limit) {
  // An adapter name longer than the room is cut (snprintf terminates it).
  if (snprintf(twigBuf, sizeof twigBuf, "%s.%s.%d", "3.4.1.2", name, portNumber) >=
      static_cast<int>(sizeof twigBuf))
    twigBuf[sizeof twigBuf - 1] = '\0';
  return fcgetInto(buffer, limit);
}

int getNodeWWN(int number, char* buffer, size_t limit) {
  snprintf(twigBuf, sizeof twigBuf, "%s.%d", "4.2.1.2", number);
  return fcgetInto(buffer, limit);
}

int getRemoteNodeCount(const char* nodeWWN) {
  snprintf(twigBuf, sizeof twigBuf, "%s.%s", "4.3.1.3", nodeWWN);
  buildFCGET(fcGetBuf, sizeof fcGetBuf, twigBuf);
  return hmkRequest(fcGetBuf, fcGetBuf, sizeof fcGetBuf - 1);
}

int scan() {
  adapCount = 0;
  memset(adapters, 0, sizeof adapters);
  rescan = 1;
  if (hmkResolve() != 0) return 1;
  int rc = getZulRevision(zulVer, sizeof zulVer - 1);
  if (rc != 0) {
    hmkError(errmsg, rc);
    return rc;
  }
  printf("Connected, obtaining configuration...\n");
  rc = getAdapterCount(reqBuf, sizeof reqBuf - 1);
  if (rc != 0) {
    hmkError(errmsg, rc);
    return rc;
  }
  // An error reply is no count of 0: a driver that does not answer, or an
  // agent that serves no FCGET, must not pass for a host without adapters.
  if (hmkIsAgentError(reqBuf)) {
    printf("%s\n", shownReply(reqBuf).c_str());
    hmkFail();
    return -1;
  }
  unsigned long long count = replyCount(reqBuf);
  if (count > static_cast<unsigned long long>(hmkAdapMax))
    printf("The agent reports %llu adapters; the first %d are kept.\n", count, hmkAdapMax);
  adapCount =
      count > static_cast<unsigned long long>(hmkAdapMax) ? hmkAdapMax : static_cast<int>(count);
  for (int i = 0; i < adapCount; i++) {
    AdapterEntry& e = adapters[i];
    if (getAdapterName(i, e.name, sizeof e.name - 1) != 0) hmkError(errmsg, -1);
    if (getPortWWN(e.name, 0, e.portWWN, hmkWWNLen) != 0) hmkError(errmsg, -1);
    if (getNodeWWN(i, e.nodeWWN, hmkWWNLen) != 0) hmkError(errmsg, -1);
  }
  rescan = 0;
  return 0;
}

int isStale() {
  if (rescan != 0) {
    hmkError("", 3);
    return 3;
  }
  return 0;
}

int isStaleOrExceeds(int number) {
  if (isStale() != 0) return 3;
  if (number < 0 || number >= adapCount) {
    hmkError("", 4);
    return 4;
  }
  return 0;
}

const StrPair* strPairFind(const StrPair* decoder, const char* text) {
  const StrPair* r = decoder;
  while (r->code != nullptr && strcmp(r->code, text) != 0) r++;
  return r;
}

void str2strncpy(const StrPair* decoder, char* text, size_t width) {
  const StrPair* r = strPairFind(decoder, text);
  if (r->text == nullptr) return;
  size_t n = strnlen(r->text, width);
  memmove(text, r->text, n);
  text[n] = '\0';
}

void hmkSget(const SgetRow* table) {
  for (const SgetRow* r = table; r->suffix != nullptr; r++) {
    // A failed request leaves its field empty.
    if (hmkGetReq(r->suffix, r->flags, hmkReqBuf, sizeof hmkReqBuf - 1) != 0) {
      hmkReqBuf[0] = '\0';
      hmkFail();
    }
    if (r->decoder) str2strncpy(r->decoder, hmkReqBuf, r->width);
    size_t n = strnlen(hmkReqBuf, r->width);
    memcpy(r->dest, hmkReqBuf, n);
    r->dest[n] = '\0';
  }
}
