// Common utilities of the agent: time stamps, the millisecond clock since start, the
// tokenizer and the hex dump. They need only the settings and the process facts.
#include "agent/server/util.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/server/config.h"
#include "agent/server/flags.h"
#include "agent/server/process.h"

char* ourtime_r(time_t t, char* dest) {
  struct tm tmv;
  localtime_r(&t, &tmv);
  // The calendar text without weekday and line end: "Mar 21 15:57:17 2001".
  if (strftime(dest, OURTIME_LEN + 1, "%b %e %H:%M:%S %Y", &tmv) == 0) dest[0] = '\0';
  return dest;
}

const char* ourtime() {
  thread_local char text[32];
  return ourtime_r(time(nullptr), text);
}

int64_t elapsedmillitime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)(ts.tv_sec - starttime) * 1000 + ts.tv_nsec / 1000000;
}

int string2toks(char* text, const char* seps, char** toks, int max) {
  int n = 0;
  bool inside = false;
  bool stop = false;
  if (max <= 0) return 0;
  // The stop flag is tested first: after an unclosed quote i stands on the terminator.
  for (int i = 0; !stop && text[i] != '\0'; i++) {
    char c = text[i];
    if (c == '"' && !inside) {
      toks[n++] = &text[i + 1];
      int j = i + 1;
      while (text[j] != '\0' && text[j] != '"') j++;
      if (text[j] == '\0' || n == max) stop = true;
      if (text[j] == '"') text[j] = '\0';
      inside = false;
      i = j;  // the loop steps past the closing quote
    } else if (strchr(seps, c) != nullptr) {
      text[i] = '\0';
      inside = false;
      if (n == max) stop = true;
    } else if (!inside) {
      toks[n++] = &text[i];
      inside = true;
    }
  }
  if (debug_on(DBG_TOKENS))
    for (int k = 0; k < n; k++) printf("string2toks(%03d) %s\n", k, toks[k]);
  return n;
}

int buf2toks(char* text, char** toks, int max) {
  return string2toks(text, " ,;|\t\r\n", toks, max);
}

void hexdump(const void* bytes, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  static const char rule[] = "=========================================================";
  printf("%s\n", rule);
  for (int off = 0; off < count; off += 16) {
    printf("%p: ", (const void*)(p + off));
    for (int c = 0; c < 16; c++) {
      if (off + c < count)
        printf("%02x ", p[off + c]);
      else
        printf("   ");
    }
    for (int c = 0; c < 16; c++) {
      if (off + c < count)
        putchar(p[off + c] >= 0x20 && p[off + c] <= 0x7E ? p[off + c] : '.');
      else
        putchar(' ');
    }
    putchar('\n');
  }
  printf("%s\n", rule);
}
