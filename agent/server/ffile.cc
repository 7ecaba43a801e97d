// Log file primitives: every call works on a name or an open descriptor; nothing
// is buffered in the agent, so a read by name sees every line written before.
#include "agent/server/ffile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/server/config.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

// A text setting of 255 characters and ".old".
static char newfn[256 + 4];

static const char* zul_kind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

static constexpr const char* ZUL_LINK = "a symbolic link";

const char* zul_irregular(const char* name, bool follow_links) {
  struct stat st;
  if (!follow_links && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) return ZUL_LINK;
  if (stat(name, &st) != 0) return nullptr;
  return zul_kind(st.st_mode);
}

int zul_open_regular(const char* name, int flags, const char** kind, bool follow_links) {
  *kind = zul_irregular(name, follow_links);
  if (*kind != nullptr) return -1;
  // Non-blocking, so that a FIFO put in its place since never holds the open; the
  // kind is checked again on what was opened. On a regular file it has no effect.
  // Without links, a link put in its place since fails the open (ELOOP).
  int nofollow = follow_links ? 0 : O_NOFOLLOW;
  int fd = open(name, flags | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP && !follow_links) *kind = ZUL_LINK;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  *kind = zul_kind(st.st_mode);
  if (*kind == nullptr) return fd;
  close(fd);
  return -1;
}

int zul_fopen(const char* name, uint32_t mode) {
  if (name == nullptr || name[0] == '\0') return -1;
  int flags;
  // Checked before a rotation, which would otherwise move the directory or FIFO aside.
  bool links = link_cfg == 0;
  const char* kind = zul_irregular(name, links);
  if (kind == nullptr && mode == ZUL_OPEN_TRUNCATE) {
    flags = O_WRONLY | O_TRUNC;
  } else if (kind == nullptr && mode == ZUL_OPEN_ROTATE) {
    // A cut ".old" name would be some other file, or the log itself: then no rotation.
    if (snprintf(newfn, sizeof(newfn), "%s.old", name) < (int)sizeof(newfn)) {
      remove(newfn);
      rename(name, newfn);
    }
    // Appending: should the rename fail, the old lines are kept, not overwritten.
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else {
    flags = O_WRONLY | O_APPEND;
  }
  int fd = kind == nullptr ? zul_open_regular(name, flags, &kind, links) : -1;
  if (fd < 0) {
    int err = errno;
    if (kind != nullptr)
      printf("zul_fopen() Error opening file: %s\nError: not a regular file (%s)\n", name, kind);
    else
      printf("zul_fopen() Error opening file: %s\nError %d: %s\n", name, err, strerror(err));
    fflush(stdout);
    return -1;
  }
  return fd;
}

void zul_fclose(int fd) {
  if (fd != -1) close(fd);
}

int zul_flush(int fd) {
  if (fd == -1) return -1;
  fsync(fd);
  return 0;
}

bool zul_log_writer::put(int fd, const char* bytes, size_t len, int* err) {
  size_t done = 0;
  for (int tries = 0; tries < 2 && done < len;) {
    ssize_t n = ::write(fd, bytes + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    tries++;
    if (n < 0) {
      *err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done == len) return true;
  if (*err == 0) *err = ENOSPC;  // short twice without an error: no room
  if (done > 0) cut_ = bytes[done - 1] != '\n';
  return false;
}

void zul_log_writer::lose(int err) {
  if (lost_ == 0) {
    fprintf(stderr,
            "kavond: %s %s: write failed (%s); lost entries are counted until writing works "
            "again\n",
            what_, file_, strerror(err));
    fflush(stderr);
  }
  lost_++;
  err_ = err;
}

int zul_log_writer::write(int fd, const char* bytes, size_t len) {
  std::lock_guard<std::mutex> hold(lock_);
  int err = 0;
  if (lost_ > 0 || cut_) {
    char line[ZUL_LINE];
    int n = 0;
    if (cut_) line[n++] = '\n';  // the next entry starts on a line of its own
    if (lost_ > 0) {
      int room = static_cast<int>(sizeof line) - n;
      int m = loss_line_(line + n, static_cast<size_t>(room), lost_, err_);
      if (m > 0) n += m < room ? m : room - 1;
    }
    if (!put(fd, line, static_cast<size_t>(n), &err)) {
      lose(err);
      return -1;
    }
    if (lost_ > 0) {
      fprintf(stderr, "kavond: %s %s: writing works again; %u entries lost\n", what_, file_, lost_);
      fflush(stderr);
    }
    lost_ = 0;
    cut_ = false;
  }
  if (put(fd, bytes, len, &err)) return static_cast<int>(len);
  lose(err);
  return -1;
}

void zul_log_writer::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  lost_ = 0;
  err_ = 0;
  cut_ = false;
}

int zul_fwrbuf(int fd, const char* text, zul_log_writer* writer) {
  if (fd == -1 || text == nullptr) return -1;
  size_t len = strlen(text);
  if (len == 0) return 0;
  if (writer != nullptr) return writer->write(fd, text, len);
  return (int)write(fd, text, len);
}

int zul_ftimed(int fd, const char* text, zul_log_writer* writer) {
  if (fd == -1 || text == nullptr) return -1;
  char line[ZUL_LINE];
  int n = snprintf(line, sizeof(line), "%s: %s", ourtime(), text);
  if (n >= (int)sizeof(line)) {
    // A cut line still ends, so the next line of the log starts on its own.
    n = sizeof(line) - 1;
    line[n - 1] = '\n';
  }
  if (writer != nullptr) {
    writer->write(fd, line, static_cast<size_t>(n));
  } else if (write(fd, line, n) < 0) { /* without a writer, failures are not seen */
  }
  return n;
}

int zul_fsize(const char* name, char* dest, size_t size) {
  if (size == 0) return 0;
  if (name == nullptr) return error_text(dest, size, "fn=NULL");
  struct stat st;
  if (stat(name, &st) != 0) {
    int err = errno;
    return error_text(dest, size, " %d - %.200s", err, strerror(err));
  }
  int n = snprintf(dest, size, "%lld", (long long)st.st_size);
  return n < (int)size ? n : (int)size - 1;
}

void zul_fread(const char* name, uint32_t offset, uint32_t count, char* dest, size_t size) {
  if (size == 0) return;
  if (name == nullptr || name[0] == '\0') {
    error_text(dest, size, "zul_fread() fn=NULL|EMPTY");
    return;
  }
  FILE* f = fopen(name, "r");
  if (f == nullptr) {
    error_text(dest, size, "zul_fread() Open failed");
    return;
  }
  if (count > size - 1) count = (uint32_t)(size - 1);
  if (fseeko(f, (off_t)offset, SEEK_SET) != 0) {
    error_text(dest, size, "zul_fread() Seek failed");
  } else {
    size_t got = fread(dest, 1, count, f);
    if (got == 0)
      error_text(dest, size, "zul_fread() Read failed");
    else
      dest[got] = '\0';
  }
  fclose(f);
}

// The length of the well-formed UTF-8 sequence at p (1 to 4) and its code point, or 0.
static size_t zul_utf8(const unsigned char* p, uint32_t* code) {
  unsigned char c = p[0];
  size_t len;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;  // no overlong forms
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; i++) {
    unsigned char b = p[i];  // a terminating zero ends the sequence as malformed
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  *code = cp;
  return len;
}

// Characters that steer a terminal or the text's direction: C1 controls and the Unicode
// direction embeddings, overrides and isolates.
static bool zul_steers(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

size_t zul_escape(const char* text, char* dest, size_t size, bool keep_lf) {
  static const char hex[] = "0123456789abcdef";
  constexpr size_t ESCAPE_LEN = 4;  // "\xNN"
  if (size == 0) return 0;
  size_t used = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    unsigned char c = *p;
    size_t len = 1;  // bytes of this character
    bool control;
    if (c < 0x80) {
      control = (c < 0x20 && c != '\t' && !(keep_lf && c == '\n')) || c == 0x7f;
    } else {
      uint32_t cp = 0;
      size_t n = zul_utf8(p, &cp);
      if (n != 0) {
        len = n;
        control = zul_steers(cp);
      } else {
        control = c <= 0x9f;  // a byte outside UTF-8: a C1 control in an 8-bit text
      }
    }
    size_t need = control ? ESCAPE_LEN * len : len;
    if (used + need >= size) break;
    for (size_t i = 0; i < len; i++, p++) {
      if (control) {
        dest[used++] = '\\';
        dest[used++] = 'x';
        dest[used++] = hex[*p >> 4];
        dest[used++] = hex[*p & 0xf];
      } else {
        dest[used++] = static_cast<char>(*p);
      }
    }
  }
  dest[used] = '\0';
  return used;
}
