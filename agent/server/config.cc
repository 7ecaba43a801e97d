// The option table and its two readers: the command line and the configuration file.
#include "agent/server/config.h"

#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/server/cfgcheck.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/process.h"
#include "agent/server/util.h"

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

static char cfg_buf[128];
static char* cfg_toks[2];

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

void copt_walk(int argc, char** argv) {
  // A check reports a bad command line instead of answering it with the usage text.
  bool checking = cfg_check_asked(argc, argv);
  for (int i = 1; i < argc; i += 2) {
    const copt_entry* row = copt_find_opt(argv[i]);
    if (checking && (row == nullptr || i + 1 >= argc)) {
      char text[COPT_STRLEN];
      snprintf(text, sizeof text, "%.200s: %s", argv[i],
               row == nullptr ? "unknown switch" : "missing argument");
      cfg_bad_switch(text);
      return;
    }
    if (row == nullptr) usage(pname);
    if (i + 1 >= argc) {
      printf("%s missing argument\n", argv[i]);
      usage(pname);
    }
    debug_print(DBG_OPTIONS, "copt() %s=%s\n", row->key, argv[i + 1]);
    if (!cfg_refused(row, row->opt, argv[i + 1])) copt_store(row, argv[i + 1]);
    if (cfgfn[0] != '\0' && cfgdone == 0) {
      config(cfgfn);
      cfgdone = 1;
    }
  }
}

int config(const char* path) {
  // Only a regular file is read: a FIFO would block the start, a device such as
  // /dev/zero never end, and a directory read as an empty configuration.
  const char* kind = nullptr;
  int fd = zul_open_regular(path, O_RDONLY, &kind);
  FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr && kind != nullptr) {
    char text[COPT_STRLEN + 64];
    snprintf(text, sizeof text, "conf(fopen(%s)) Error: not a regular file (%s)", path, kind);
    sfatal(text);
  }
  if (f == nullptr) {
    serrorf("conf(fopen(%s))", path);
  }
  // Lines longer than 127 characters are read, and taken, in pieces; the pieces of a
  // line share its number.
  int line = 0;
  bool line_ended = true;
  while (fgets(cfg_buf, sizeof(cfg_buf), f) != nullptr) {
    if (line_ended) line++;
    line_ended = strchr(cfg_buf, '\n') != nullptr;
    if (cfg_buf[0] == '#' || cfg_buf[0] == '\n' || cfg_buf[0] == '\r') continue;
    if (buf2toks(cfg_buf, cfg_toks, 2) < 2) continue;
    char where[COPT_STRLEN + 32];
    snprintf(where, sizeof where, "%s line %d", path, line);
    const copt_entry* row = copt_find_key(cfg_toks[0]);
    if (row == nullptr) {
      cfg_unknown_key(where, cfg_toks[0]);
      continue;
    }
    debug_print(DBG_CONFIG, "conf() %s=%s\n", row->key, cfg_toks[1]);
    if (!cfg_refused(row, where, cfg_toks[1])) copt_store(row, cfg_toks[1]);
  }
  return fclose(f);
}

void usage(const char* name) {
  printf("\nusage:\n\n  %s [-option(s)]\n\n", name);
  printf("options:    cfgfile:     description:\n");
  for (const copt_entry* row = copts; row->key != nullptr; row++)
    printf("  %-8s  %-12s %-24s\n", row->opt, row->key, row->desc);
  printf("\nnotes:\n  1. Last instance of option prevails.\n\n");
  fflush(stdout);
  exit(0);
}
