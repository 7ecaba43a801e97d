// The option table, the settings and the texts of their values.
#include "agent/server/config.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/server/process.h"

char cfgfn[COPT_STRLEN];
uint32_t httpport = 0;
char htmlbase[COPT_STRLEN];
char classbase[COPT_STRLEN];
char imagebase[COPT_STRLEN];
char urlfn[COPT_STRLEN];
char errorhtml[COPT_STRLEN];
uint32_t debug = 0;
uint32_t http_cfg = 0;
uint32_t rev_cfg = 0;
uint32_t echo_cfg = 0;
uint32_t stats_cfg = 0;
uint32_t debug_cfg = 1;
uint32_t conf_cfg = 1;
char logfn[COPT_STRLEN];
uint32_t logom = 0;
uint32_t logflg = 0;
char fclogfn[COPT_STRLEN];
uint32_t fclogom = 0;
uint32_t fclogfs = 0;
uint32_t link_cfg = 1;  // log names that are symbolic links: refused
uint32_t fcg_cfg = 1;
uint32_t fcs_cfg = 1;
uint32_t sock_rxto = 12;
uint32_t peer_maxconn = 64;
uint32_t sock_txto = 60;
char listen_addr[COPT_STRLEN] = "*";
uint32_t check_cfg = 1;

int cfgdone = 0;

// clang-format off
const copt_entry copts[] = {
  {"-c",      "ConfName",    cfgfn,      COPT_STR,  "config filename"},
  {"-port",   "Port",        &httpport,  COPT_INT,  "HTTP port number"},
  {"-base",   "BaseDir",     htmlbase,   COPT_STR,  "html home directory"},
  {"-class",  "ClassDir",    classbase,  COPT_STR,  "class home directory"},
  {"-image",  "ImageDir",    imagebase,  COPT_STR,  "image home directory"},
  {"-html",   "DefaultHtml", urlfn,      COPT_STR,  "default home html"},
  {"-error",  "ErrorHtml",   errorhtml,  COPT_STR,  "error html"},
  {"-d",      "Debug",       &debug,     COPT_INT,  "debug flags"},
  {"-get",    "GetReq",      &http_cfg,  COPT_BOOL, "GET enable"},
  {"-rev",    "RevReq",      &rev_cfg,   COPT_BOOL, "REV enable"},
  {"-echo",   "EchoReq",     &echo_cfg,  COPT_BOOL, "ECHO enable"},
  {"-stats",  "StatsReq",    &stats_cfg, COPT_BOOL, "STATS enable"},
  {"-debug",  "DebugReq",    &debug_cfg, COPT_BOOL, "DEBUG enable"},
  {"-conf",   "ConfReq",     &conf_cfg,  COPT_BOOL, "CONFIG enable"},
  {"-log",    "LogFile",     logfn,      COPT_STR,  "log filename"},
  {"-lo",     "LogOpen",     &logom,     COPT_INT,  "log open mode"},
  {"-lf",     "LogFlags",    &logflg,    COPT_INT,  "log flags"},
  {"-fclog",  "FcLogFile",   fclogfn,    COPT_STR,  "FC log filename"},
  {"-fclo",   "FcLogOpen",   &fclogom,   COPT_INT,  "FC log open mode"},
  {"-fclf",   "FcLogFlags",  &fclogfs,   COPT_INT,  "FC log flags"},
  {"-ll",     "LogLinks",    &link_cfg,  COPT_BOOL, "log links enable"},
  {"-fcget",  "FcGetReq",    &fcg_cfg,   COPT_BOOL, "FCGET enable"},
  {"-fcset",  "FcSetReq",    &fcs_cfg,   COPT_BOOL, "FCSET enable"},
  {"-rxto",   "RecvTimeOut", &sock_rxto, COPT_INT,  "Socket Receive Timeout"},
  {"-peermax", "PeerMaxConn", &peer_maxconn, COPT_INT, "open connections per peer"},
  {"-txto",   "SendTimeOut", &sock_txto, COPT_INT,  "Socket Send Timeout"},
  {"-addr",   "ListenAddr",  listen_addr, COPT_STR, "listen address"},
  {"-check",  "ConfCheck",   &check_cfg, COPT_BOOL, "check settings, exit"},
  {nullptr,   nullptr,       nullptr,    0,         nullptr},
};

const copt_entry ginfos[] = {
  {nullptr, "Up since", upsince,                  COPT_STR, nullptr},
  {nullptr, "Revision", const_cast<char*>(rev),   COPT_STR, nullptr},
  {nullptr, nullptr,    nullptr,                  0,        nullptr},
};

static const char* const boolstrs[] = {
  "true", "on", "yes", "enable", "enabled", "0", "TRUE", "ON", "YES", "ENABLE", "ENABLED", nullptr,
};
// clang-format on

uint32_t str2bool(const char* word) {
  for (int i = 0; boolstrs[i] != nullptr; i++)
    if (strcasecmp(word, boolstrs[i]) == 0) return 0;
  return 1;
}

int bool2str(uint32_t value, char* dest) {
  return sprintf(dest, "%s", value == 0 ? "enabled" : "disabled");
}

uint32_t str2perms(const char* text) {
  uint32_t bits = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p == 'r' || *p == 'R') bits |= 0x40;
    if (*p == 'w' || *p == 'W') bits |= 0x20;
    if (*p == 'x' || *p == 'X') bits |= 0x10;
  }
  return bits;
}

int perms2str(uint32_t bits, char* dest) {
  dest[0] = (bits & 0x40) ? 'r' : '-';
  dest[1] = (bits & 0x20) ? 'w' : '-';
  dest[2] = (bits & 0x10) ? 'x' : '-';
  dest[3] = '\0';
  return 3;
}

uint32_t str2num(const char* text) {
  return (uint32_t)strtoul(text, nullptr, 0);
}

void copt_store(const copt_entry* row, const char* value) {
  switch (row->type & COPT_KIND) {
    case COPT_INT:
      *static_cast<uint32_t*>(row->target) = str2num(value);
      break;
    case COPT_STR:  // longer texts are cut to 255 characters
      snprintf(static_cast<char*>(row->target), COPT_STRLEN, "%s", value);
      break;
    case COPT_BOOL:
      *static_cast<uint32_t*>(row->target) = str2bool(value);
      break;
    case COPT_PERMS:
      *static_cast<uint32_t*>(row->target) = str2perms(value);
      break;
  }
}

const copt_entry* copt_find_opt(const char* opt) {
  for (const copt_entry* row = copts; row->key != nullptr; row++)
    if (row->opt != nullptr && strcmp(row->opt, opt) == 0) return row;
  return nullptr;
}

const copt_entry* copt_find_key(const char* key) {
  for (const copt_entry* row = copts; row->key != nullptr; row++)
    if (strcmp(row->key, key) == 0) return row;
  return nullptr;
}

void conf_value(const copt_entry* row, char* dest, size_t size) {
  switch (row->type & COPT_KIND) {
    case COPT_INT: {
      uint32_t v = *static_cast<const uint32_t*>(row->target);
      snprintf(dest, size, "%d (0x%x)", (int)v, v);
      break;
    }
    case COPT_STR:
      snprintf(dest, size, "%s", static_cast<const char*>(row->target));
      break;
    case COPT_BOOL: {
      char word[16];
      bool2str(*static_cast<const uint32_t*>(row->target), word);
      snprintf(dest, size, "%s", word);
      break;
    }
    case COPT_PERMS: {
      char bits[4];
      perms2str(*static_cast<const uint32_t*>(row->target), bits);
      snprintf(dest, size, "%s", bits);
      break;
    }
    default:
      if (size > 0) dest[0] = '\0';
  }
}
