// The two readers of the settings: the command line and the configuration file.
#include "agent/server/cfgread.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/server/cfgcheck.h"
#include "agent/server/config.h"
#include "agent/server/ffile.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "agent/server/process.h"
#include "agent/server/util.h"

static char cfg_buf[128];
static char* cfg_toks[2];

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
