// FCGET and FCSET: until the object tables land every OID is no such member.
#include "fc.h"

#include <cstdio>
#include <cstring>

#include "config.h"
#include "util.h"

uint32_t fcg_cnt, fcs_cnt;

static int fc_reply(int sock, char* text) {
  size_t len = strlen(text);
  if (len == 0) len = 1;  // an empty reply is one zero byte
  if (util_send(sock, text, len) != (ssize_t)len) {
    plogerror("FCREPLY(send()) ERROR:");
    return 1;
  }
  return 0;
}

static int fc_answer(int sock, char* request, const char* verb, uint32_t cfg) {
  static char fc_msgBuf[128];
  if (cfg != 0)
    snprintf(fc_msgBuf, sizeof(fc_msgBuf), "%s%s disabled", "Error: ", verb);
  else
    snprintf(fc_msgBuf, sizeof(fc_msgBuf), "%sNo such member(%.80s)", "Error: ", request);
  return fc_reply(sock, fc_msgBuf);
}

int fcget(int sock, char* request) {
  fcg_cnt++;
  return fc_answer(sock, request, "FCGET ", fcg_cfg);
}

int fcset(int sock, char* request) {
  fcs_cnt++;
  return fc_answer(sock, request, "FCSET ", fcs_cfg);
}

int fcg_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "FCGET ", ';', (int)fcg_cnt);
}
int fcs_stats(char* dest) {
  return sprintf(dest, "%s%c%d", "FCSET ", ';', (int)fcs_cnt);
}

void fc_close() {}

// Driver session placeholders until the session unit lands.
void snd_open() {}
void handle_sigusr() {}
