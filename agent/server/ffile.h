// Log file primitives shared by the activity log and the event log: open in one
// of three modes, write, time-stamped write, flush, close, size and window read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr uint32_t ZUL_OPEN_APPEND = 0;    // existing file, at its end
constexpr uint32_t ZUL_OPEN_TRUNCATE = 1;  // existing file, truncated
constexpr uint32_t ZUL_OPEN_ROTATE = 2;    // move to NAME.old, start a new file

// Opens a log file by mode; only a regular file (or, in the mode that creates it, a
// missing one) is opened: a FIFO, a device or a directory is refused with a message, and
// so is a symbolic link unless LogLinks is enabled (a log name that is a link would append
// to or truncate whatever it points at).
int zul_fopen(const char* name, uint32_t mode);
void zul_fclose(int fd);
int zul_flush(int fd);
constexpr size_t ZUL_LINE = 4096;  // a time-stamped line holds at most 4095 characters

// The writes of one log, so that nothing is lost silently. A write that fails or is cut
// (disk full, I/O error) is reported once on standard error and the entries from then on
// are counted; the first write that works again ends the cut line and writes one line that
// says how many entries were lost, before its entry. A short write is completed once more,
// which on a full disk fails with the disk's error.
class zul_log_writer {
 public:
  // The loss line in the log's own form (with its line end), for a count and an error.
  using loss_line_fn = int (*)(char* dest, size_t size, uint32_t lost, int err);
  // what and file name the log in the report (file: its setting, read at the report).
  zul_log_writer(const char* what, const char* file, loss_line_fn loss_line)
      : what_(what), file_(file), loss_line_(loss_line) {}
  zul_log_writer(const zul_log_writer&) = delete;
  zul_log_writer& operator=(const zul_log_writer&) = delete;

  // One entry of len bytes: len, or -1 when it was lost.
  int write(int fd, const char* bytes, size_t len);
  // A log opened anew starts clean.
  void reset();

 private:
  bool put(int fd, const char* bytes, size_t len, int* err);
  void lose(int err);

  std::mutex lock_;
  const char* what_;
  const char* file_;
  loss_line_fn loss_line_;
  uint32_t lost_ = 0;  // entries lost since writing failed
  int err_ = 0;        // the error of the last failed write
  bool cut_ = false;   // the file ends inside a line
};

// Writes the text (one write, or through the log's writer when given).
int zul_fwrbuf(int fd, const char* text, zul_log_writer* writer = nullptr);
int zul_ftimed(int fd, const char* text, zul_log_writer* writer = nullptr);
// The file's size in bytes as text at dest (size bytes), or an error text.
int zul_fsize(const char* name, char* dest, size_t size);
// Up to count bytes from offset as text at dest (size bytes: count is cut to size - 1),
// or an error text.
void zul_fread(const char* name, uint32_t offset, uint32_t count, char* dest, size_t size);

// What name is when it exists and is no regular file ("a directory", "a FIFO",
// "a device", "a socket"; with follow_links false also "a symbolic link"), else null (a
// regular file, or nothing there).
const char* zul_irregular(const char* name, bool follow_links = true);
// open() of a regular file only, without ever blocking on a FIFO: -1 with errno, or
// -1 with *kind set (as zul_irregular says) when the file is of another kind.
int zul_open_regular(const char* name, int flags, const char** kind, bool follow_links = true);

// Copies text into dest (size bytes, always terminated) with every control character
// but the tab, and the line feed where keep_lf is set, written as "\xNN": a text from
// outside that goes into a log stays on its line and cannot steer a terminal. Control
// characters are the C0 bytes and DEL, the C1 controls (U+0080 to U+009F written in UTF-8,
// and the bytes 0x80 to 0x9F that are no part of a well-formed UTF-8 sequence) and the
// direction embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069); a
// character of several bytes is written as the escapes of all its bytes. Other text, UTF-8
// or not, is copied. Cut where dest ends, never inside an escape or a character. Returns
// the length written.
size_t zul_escape(const char* text, char* dest, size_t size, bool keep_lf);
