// Problems of the settings and the configuration check.
#include "agent/server/cfgcheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/server/config.h"
#include "agent/server/ffile.h"
#include "agent/server/log.h"
#include "agent/server/process.h"

namespace {

constexpr size_t CFG_NOTES_KEPT = 64;  // a file of typos must not fill the memory

std::vector<std::string> cfg_notes;  // for the activity log
int cfg_refused_count = 0;
int cfg_problem_count = 0;

// Prints "pname: text" to standard error and keeps it for the log.
void cfg_note(const char* text) {
  fprintf(stderr, "%s: %s\n", pname, text);
  fflush(stderr);
  cfg_problem_count++;
  if (cfg_notes.size() < CFG_NOTES_KEPT) cfg_notes.push_back(std::string(text) + "\n");
}

}  // namespace

void cfg_unknown_key(const char* where, const char* key) {
  char shown[COPT_STRLEN];
  zul_escape(key, shown, sizeof shown, false);  // the key is outside text
  char text[2 * COPT_STRLEN];
  snprintf(text, sizeof text, "%s: unknown key %s skipped", where, shown);
  cfg_note(text);
}

bool cfg_refused(const copt_entry* row, const char* where, const char* value) {
  if ((row->type & COPT_KIND) != COPT_BOOL) return false;
  if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0) return false;
  char text[2 * COPT_STRLEN];
  snprintf(text, sizeof text, "%s: %s %s refused: write yes or no", where, row->key, value);
  cfg_note(text);
  cfg_refused_count++;
  return true;
}

void cfg_bad_switch(const char* text) {
  char shown[COPT_STRLEN];
  zul_escape(text, shown, sizeof shown, false);
  cfg_note(shown);
}

int cfg_refusals() {
  return cfg_refused_count;
}

bool cfg_check_asked(int argc, char** argv) {
  const copt_entry* check = nullptr;
  for (const copt_entry* row = copts; row->key != nullptr; row++)
    if (row->target == &check_cfg) check = row;
  bool asked = false;
  if (check == nullptr) return false;
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], check->opt) == 0) asked = str2bool(argv[i + 1]) == 0;
  return asked;
}

void cfg_log_notes() {
  for (const std::string& note : cfg_notes) log_timed(note.c_str());
}

int cfg_check_report() {
  printf("%s: settings:\n", pname);
  for (const copt_entry* row = copts; row->key != nullptr; row++) {
    char value[COPT_STRLEN + 32];
    conf_value(row, value, sizeof value);
    if (value[0] == '\0')
      printf("  %s\n", row->key);  // no blanks after a key without a value
    else
      printf("  %-12s %s\n", row->key, value);
  }
  if (httpport == 0) {
    fprintf(stderr, "%s: Port: not set, the agent would not start\n", pname);
    cfg_problem_count++;
  } else if (httpport > UINT16_MAX) {
    fprintf(stderr, "%s: Port %u is not a TCP port (1 to 65535)\n", pname, httpport);
    cfg_problem_count++;
  }
  if (cfg_problem_count == 0)
    printf("%s: configuration OK\n", pname);
  else
    printf("%s: configuration has %d problem%s\n", pname, cfg_problem_count,
           cfg_problem_count == 1 ? "" : "s");
  fflush(stdout);
  fflush(stderr);
  return cfg_problem_count == 0 ? 0 : 1;
}

void cfg_reset() {
  cfg_notes.clear();
  cfg_refused_count = 0;
  cfg_problem_count = 0;
}
