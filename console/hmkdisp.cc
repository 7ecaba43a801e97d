// Everything the console shows about its target, driven by tables: the six
// display tables and hmkSdump that prints them, the decoder tables that turn
// the agent's codes into words, the adapter list, and the remote listing with
// its LUN lines through the pager.
#include "console/hmkdisp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/number_text.h"
#include "client/traced_request.h"
#include "console/hmkconn.h"
#include "console/hmkmore.h"

const char zulBuild[] = "3.3 Build 40";

char fcaddr[7], scsiid[4], blocked[4], luns[21], scsi2[4], scsi3[17], iqocts[17], idata[29];

namespace {
const char sps[] = "                                ";  // 32 blanks: label alignment

// luns is the last row of hmkRemList, so hmkReqBuf still holds its whole
// reply: a number is shown and counted whole, where its 3-character field
// would read 1000 as 100. Any other text counts by its leading digits.
unsigned long long remoteLunCount() {
  long long v = 0;
  if (wholeNumber(hmkReqBuf, &v) && v >= 0) {
    size_t len = strnlen(hmkReqBuf, sizeof luns - 1);
    memcpy(luns, hmkReqBuf, len);
    luns[len] = '\0';
    return static_cast<unsigned long long>(v);
  }
  return replyCount(luns);
}

// The line that says a listing is cut at max entries.
bool printCut(const char* indent, unsigned long long max) {
  char line[64];
  snprintf(line, sizeof line, "%sOnly the first %llu are listed.", indent, max);
  return hmkMore(line);
}
}  // namespace

// Decoders: a reply matches a code as a whole; the last row stands for every
// code the table does not list (no text there: the reply itself).
// clang-format off
const StrPair portStates[] = {
    {"1", "Active"},
    {"2", "Standby"},
    {"3", "Disabled"},
    {"4", "Malfunctioning"},
    {"5", "Removed"},
    {nullptr, "???"},
};
const StrPair portTopos[] = {
    {"1", "Point-to-Point"},
    {"2", "Arbitrated Loop"},
    {"3", "Fabric"},
    {"4", "Public Loop"},
    {nullptr, "???"},
};
const StrPair portDuplex[] = {
    {"1", "Half"},
    {"2", "Full"},
    {nullptr, "???"},
};
const StrPair portSpeed[] = {
    {"1", "12.5 MB/s"},
    {"2", "25 MB/s"},
    {"4", "50 MB/s"},
    {"8", "100 MB/s"},
    {"16", "200 MB/s"},
    {"32", "400 MB/s"},
    {nullptr, "???"},
};
const StrPair linkState[] = {
    {"1", "Up"},
    {"2", "Down"},
    {nullptr, "???"},
};
const StrPair physType[] = {
    {"1", "GBIC"},
    {"2", "GLM"},
    {"3", "Embedded"},
    {nullptr, "???"},
};
const StrPair connType[] = {
    {"1", "MM SC"},
    {"2", "SM SC"},
    {"3", "DB9 Cu"},
    {"4", "HSSDC Cu"},
    {"5", "RJ-45 Cu"},
    {"6", "MM LC"},
    {"7", "SM LC"},
    {nullptr, "???"},
};
const StrPair onOff[] = {
    {"1", "Enabled"},
    {"2", "Disabled"},
    {nullptr, "Disabled"},
};
const StrPair scsiMap[] = {
    {"-1", "UM"},
    {"-2", "BL"},
    {nullptr, nullptr},
};
const StrPair scsiBlk[] = {
    {"1", "YES"},
    {"2", "NO"},
    {nullptr, "??"},
};
// clang-format on

// clang-format off
const SdumpRow hmkHost[] = {
    {"hostname", host,     nullptr, 0, SD_TEXT, nullptr},
    {"IP addr",  addr,     nullptr, 0, SD_TEXT, nullptr},
    {"port",     nullptr,  &port,   0, SD_NUM,  nullptr},
    {"vendor",   "2.3.0",  nullptr, 0, SD_OBJ,  nullptr},
    {"os",       "2.4.0",  nullptr, 0, SD_OBJ,  nullptr},
    {"procType", "2.6.0",  nullptr, 0, SD_OBJ,  nullptr},
    {"procCnt",  "2.7.0",  nullptr, 0, SD_OBJ,  nullptr},
    {"desc",     "2.8.0",  nullptr, 0, SD_OBJ,  nullptr},
    {"hmsVer",   zulBuild, nullptr, 0, SD_TEXT, nullptr},
    {"zulVer",   "2.13.0", nullptr, 0, SD_OBJ,  nullptr},
    {"mibVer",   "2.9.0",  nullptr, 0, SD_OBJ,  nullptr},
    {nullptr,    nullptr,  nullptr, 0, 0,       nullptr},
};

const SdumpRow hmkAdap[] = {
    {"name",    "3.2.1.2", nullptr, IDX_ADAP,                SD_OBJ, nullptr},
    {"model",   "3.3.1.4", nullptr, IDX_ADAPNAME,            SD_OBJ, nullptr},
    {"busType", "3.3.1.2", nullptr, IDX_ADAPNAME,            SD_OBJ, nullptr},
    {"busLoc",  "3.3.1.3", nullptr, IDX_ADAPNAME,            SD_OBJ, nullptr},
    {"portCnt", "3.3.1.1", nullptr, IDX_ADAPNAME,            SD_OBJ, nullptr},
    {"portWWN", "3.4.1.2", nullptr, IDX_ADAPNAME | IDX_PORT, SD_OBJ, nullptr},
    {nullptr,   nullptr,   nullptr, 0,                       0,      nullptr},
};

const SdumpRow hmkPort[] = {
    {"wwn",       hmkPortWWN, nullptr, 0,           SD_TEXT,    nullptr},
    {"fcAddr",    "3.7.1.7",  nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"state",     "3.5.1.5",  nullptr, IDX_PORTWWN, SD_DECODED, portStates},
    {"topology",  "3.7.1.1",  nullptr, IDX_PORTWWN, SD_DECODED, portTopos},
    {"duplex",    "3.5.1.4",  nullptr, IDX_PORTWWN, SD_DECODED, portDuplex},
    {"speed",     "3.5.1.3",  nullptr, IDX_PORTWWN, SD_DECODED, portSpeed},
    {"desc",      "3.5.1.10", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"vendor",    "3.5.1.7",  nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"hwType",    "3.5.1.2",  nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"hwRev",     "3.5.1.8",  nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"serial",    "3.5.1.9",  nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"drvVer",    "3.5.1.11", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"connector", "3.5.1.12", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"sendSeqs",  "3.7.1.15", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"sendBytes", "3.7.1.17", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"sendErrs",  "3.7.1.19", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"recvSeqs",  "3.7.1.16", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"recvBytes", "3.7.1.18", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {"recvErrs",  "3.7.1.20", nullptr, IDX_PORTWWN, SD_OBJ,     nullptr},
    {nullptr,     nullptr,    nullptr, 0,           0,          nullptr},
};

const SdumpRow hmkConn[] = {
    {"link state",  "3.6.1.3", nullptr, IDX_PORTWWN | IDX_CONN, SD_DECODED, linkState},
    {"transitions", "3.6.1.5", nullptr, IDX_PORTWWN | IDX_CONN, SD_OBJ,     nullptr},
    {"physType",    "3.6.1.2", nullptr, IDX_PORTWWN | IDX_CONN, SD_DECODED, physType},
    {"connType",    "3.6.1.4", nullptr, IDX_PORTWWN | IDX_CONN, SD_DECODED, connType},
    {nullptr,       nullptr,   nullptr, 0,                      0,          nullptr},
};

// "model" sends the adapter name to an object indexed by node WWN; the
// agent's reply, an error included, is shown as it comes.
const SdumpRow hmkNode[] = {
    {"wwn",      hmkNodeWWN, nullptr, 0,            SD_TEXT,    nullptr},
    {"type",     "4.3.1.4",  nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"vendor",   "4.3.1.5",  nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"model",    "4.3.1.6",  nullptr, IDX_ADAPNAME, SD_OBJ,     nullptr},
    {"ULP/FCP",  "4.3.1.7",  nullptr, IDX_NODEWWN,  SD_DECODED, onOff},
    {"ports",    "4.3.1.2",  nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"remotes",  "4.3.1.3",  nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"sendOps",  "4.3.1.9",  nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"recvOps",  "4.3.1.10", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"sendByts", "4.3.1.11", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"recvByts", "4.3.1.12", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"sendErrs", "4.3.1.13", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"recvErrs", "4.3.1.14", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"sendDisc", "4.3.1.15", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {"recvDisc", "4.3.1.16", nullptr, IDX_NODEWWN,  SD_OBJ,     nullptr},
    {nullptr,    nullptr,    nullptr, 0,            0,          nullptr},
};

const SdumpRow hmkScsi[] = {
    {"wwn",      hmkNodeWWN, nullptr, 0,           SD_TEXT, nullptr},
    {"name",     "4.4.1.1",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"status",   "4.4.1.2",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"classes",  "4.4.1.3",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"sendOps",  "4.4.1.6",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"recvOps",  "4.4.1.7",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"sendByts", "4.4.1.8",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"recvByts", "4.4.1.9",  nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"sendErrs", "4.4.1.10", nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"recvErrs", "4.4.1.11", nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"sendDisc", "4.4.1.12", nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {"recvDisc", "4.4.1.13", nullptr, IDX_NODEWWN, SD_OBJ,  nullptr},
    {nullptr,    nullptr,    nullptr, 0,           0,       nullptr},
};

// Rows run strictly in order: the second and third take their indexes from
// the fields fetched by the rows before them.
const SgetRow hmkRemList[] = {
    {"4.7.1.2",  IDX_NODEWWN | IDX_REMNODE,                   hmkRemNodeWWN, 16, nullptr},
    {"4.11.1.2", IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMPORT,    hmkRemPortWWN, 16, nullptr},
    {"4.12.1.1", IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMPORTWWN, fcaddr,        6,  nullptr},
    {"4.9.1.2",  IDX_NODEWWN | IDX_REMNODEWWN,                  scsiid,        3,  scsiMap},
    {"4.9.1.3",  IDX_NODEWWN | IDX_REMNODEWWN,                  blocked,       3,  scsiBlk},
    {"4.9.1.4",  IDX_NODEWWN | IDX_REMNODEWWN,                  luns,          3,  nullptr},
    {nullptr,    0,                                             nullptr,       0,  nullptr},
};

const SgetRow hmkRemLunList[] = {
    {"4.13.1.2",  IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMLUN, scsi2,  3,  nullptr},
    {"4.13.1.3",  IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMLUN, scsi3,  16, nullptr},
    {"4.13.1.10", IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMLUN, iqocts, 16, nullptr},
    {"4.13.1.5",  IDX_NODEWWN | IDX_REMNODEWWN | IDX_REMLUN, idata,  28, nullptr},
    {nullptr,     0,                                         nullptr, 0, nullptr},
};
// clang-format on

void str2str(const StrPair* decoder, const char* text) {
  const StrPair* r = strPairFind(decoder, text);
  printf("%s\n", r->text ? r->text : shownReply(text).c_str());
}

void hmkSdump(const char* title, const SdumpRow* table) {
  size_t w = 0;
  for (const SdumpRow* r = table; r->label; r++) w = std::max(w, strlen(r->label));
  if (w > sizeof sps - 1) w = sizeof sps - 1;
  printf("%s\n", title ? title : "");
  for (const SdumpRow* r = table; r->label; r++) {
    size_t pad = w > strlen(r->label) ? w - strlen(r->label) : 0;
    printf("%s%s: ", sps + (sizeof sps - 1 - pad), r->label);
    switch (r->kind) {
      case SD_TEXT:
        printf("%s\n", shownReply(r->src).c_str());
        break;
      case SD_NUM:
        printf("%d\n", *r->num);
        break;
      default:
        if (hmkGetReq(r->src, r->flags, hmkReqBuf, sizeof hmkReqBuf - 1) != 0) {
          hmkError("", -1);
        } else if (hmkIsAgentError(hmkReqBuf) || r->kind == SD_OBJ || r->decoder == nullptr) {
          printf("%s\n", shownReply(hmkReqBuf).c_str());
        } else {
          str2str(r->decoder, hmkReqBuf);
        }
        break;
    }
  }
}

int prtAdapters() {
  if (isStale() != 0) return 3;
  printf("\nAdapters: %d\n", adapCount);
  for (int i = 0; i < adapCount; i++)
    printf("%d - %s  %s  %s\n", i, shownReply(adapters[i].name).c_str(),
           shownReply(adapters[i].portWWN).c_str(), shownReply(adapters[i].nodeWWN).c_str());
  return 0;
}

bool getRemoteLuns(int count) {
  for (int k = 0; k < count; k++) {
    hmkRemLunIdx = k;
    hmkSget(hmkRemLunList);
    // The LUN text is filled with blanks to three columns (the platform's
    // fill of a zero-flagged text): it may be any text the agent sends, an
    // error or a negative number included, which zeros would garble.
    snprintf(fcGetBuf, sizeof fcGetBuf, "   %3s %16s %s-%s\n", scsi2, scsi3, iqocts, idata);
    if (!hmkMore(fcGetBuf)) return false;
  }
  return true;
}

int getRemotes(int number, const char* nodeWWN) {
  char wwn[18];
  snprintf(wwn, sizeof wwn, "%s", nodeWWN);  // nodeWWN may live in a buffer reused below
  int rc = getRemoteNodeCount(wwn);
  if (rc != 0) {
    hmkError("", rc);
    return rc;
  }
  // An error reply is no count of 0 remote devices.
  if (hmkIsAgentError(fcGetBuf)) {
    printf("%s\n", shownReply(fcGetBuf).c_str());
    hmkFail();
    return -1;
  }
  unsigned long long count = replyCount(fcGetBuf);
  printf("Node %d (%s) has %llu remote devices.\n\n", number, wwn, count);
  if (count == 0) return 0;
  hmkMoreSetLine(2);
  snprintf(hmkNodeWWN, sizeof hmkNodeWWN, "%s", wwn);
  hmkRemPortIdx = 0;
  if (count > hmkRemoteMax) {
    if (!printCut("", hmkRemoteMax)) return 0;
    count = hmkRemoteMax;
  }
  for (int i = 0; i < static_cast<int>(count); i++) {
    hmkRemNodeIdx = i;
    hmkRemLunIdx = 0;
    hmkSget(hmkRemList);
    unsigned long long n = remoteLunCount();
    snprintf(fcGetBuf, sizeof fcGetBuf, "rem%03d=%s fc=%s id=%s blk=%s luns=%s\n", i, hmkRemNodeWWN,
             fcaddr, scsiid, blocked, luns);
    if (!hmkMore(fcGetBuf)) return 0;
    if (n > hmkLunMax) {
      if (!printCut("   ", hmkLunMax)) return 0;
      n = hmkLunMax;
    }
    if (n > 0 && !getRemoteLuns(static_cast<int>(n))) return 0;
  }
  return 0;
}
