// The web file server: "GET " requests answered with a minimal HTTP/1.0
// response (status line, empty line, the file's bytes or an error page).
#include "agent/server/http.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string_view>

#include "agent/server/config.h"
#include "agent/server/conn.h"
#include "agent/server/flags.h"
#include "agent/server/httpopen.h"
#include "agent/server/log.h"
#include "agent/server/util.h"

uint32_t http_get, http_htms, http_imgs, http_java, http_misc, http_errs;

static constexpr int HTTP_BUF = 4096;  // send buffer, one chunk
// Chunks read and handed over at once after the first when no transfer trace (debug 0x2000
// or 0x4000) asks for each one: the same bytes in fewer reads and sends.
static constexpr int HTTP_RUN = 16;
static constexpr int HTTP_FN = 256;    // file name buffer
static constexpr int HTTP_MSG = 256;   // message buffer

static const char http_200[] = "HTTP/1.0 200 OK\n\n";
static const char http_404[] = "HTTP/1.0 404 NOT FOUND\n\n";
static const char http_500[] = "HTTP/1.0 500 NOT ALLOWED\n\n";
static const char url_not_found[] =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff "
    "text=000000>\n<center>\n<br><br>\n"
    "<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The requested URL was not found on this site.\n</center>\n</body>\n</html>\n";
// Out of descriptors or memory: the file may well exist, so the answer is not "not found".
static const char http_500_error[] = "HTTP/1.0 500 INTERNAL SERVER ERROR\n\n";
static const char url_server_error[] =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff "
    "text=000000>\n<center>\n<br><br>\n"
    "<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The server cannot answer this request now; please try again later.\n</center>\n</body>\n"
    "</html>\n";
static const char url_not_allowed[] =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff "
    "text=000000>\n<center>\n<br><br>\n"
    "<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The request is not allowed on this system.\n</center>\n</body>\n</html>\n";

static constexpr int HTTP_200_LEN = sizeof(http_200) - 1;  // 17

// A file kind: the text from the last "." of the file name, its counter and
// the log flag bit of its requests.
struct http_ext {
  const char* ext;
  uint32_t* count;
  uint32_t logbit;
};

// clang-format off
static const http_ext exts[] = {
  {".html",  &http_htms, LOG_GET_HTML},
  {".htm",   &http_htms, LOG_GET_HTML},
  {".gif",   &http_imgs, LOG_GET_IMAGE},
  {".jpg",   &http_imgs, LOG_GET_IMAGE},
  {".class", &http_java, LOG_GET_JAVA},
  {".jar",   &http_java, LOG_GET_JAVA},
  {nullptr,  nullptr,    0},
};
// clang-format on

// Files of kind other are logged under the one GET bit without a listed kind.
static const http_ext ext_other = {nullptr, &http_misc, LOG_GET_OTHER};

static const http_ext* http_kind(const char* fname) {
  const char* dot = strrchr(fname, '.');
  if (dot != nullptr)
    for (const http_ext* e = exts; e->ext != nullptr; e++)
      if (strcasecmp(dot, e->ext) == 0) return e;
  return &ext_other;
}

// True when no component of path (text between two "/" or after the last) is "..".
static bool http_path_ok(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// The file name of a request path into fname; false when the path is not served.
static bool http_resolve(const char* path, char* fname) {
  if (strcmp(path, "/") == 0) {
    snprintf(fname, HTTP_FN, "%s", urlfn);
    return true;
  }
  if (path[0] != '/' || htmlbase[0] == '\0' || !http_path_ok(path)) return false;
  // A name that does not fit is refused, never cut: a cut could end in a
  // different file or in a ".." component.
  int n = snprintf(fname, HTTP_FN, "%s%s", htmlbase, path);
  return n >= 0 && n < HTTP_FN;
}

// Keeps an opened file to be sent. Only regular files qualify: a FIFO would block
// the server on open and a device would never end, so both read as unreadable
// (open with O_NONBLOCK keeps the FIFO from blocking before the check).
static int http_regular(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (e == 0) return fd;
  close(fd);
  errno = e;
  return -1;
}

static int http_open(const char* fname) {
  return http_regular(open(fname, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

static bool http_sent(ssize_t sent, size_t due) {
  return sent == static_cast<ssize_t>(due);
}

// One read of up to count bytes with the transfer traces of request number; -1 on a
// read error.
static ssize_t http_read(uint32_t number, int fd, char* dest, size_t count) {
  debug_print(DBG_GET_XFER, "GET(%u) read ", number);
  ssize_t n = read(fd, dest, count);
  if (n > 0) {
    debug_print(DBG_GET_XFER, "%d bytes\n", (int)n);
    if (debug_on(DBG_GET_CHUNK)) hexdump(dest, (int)n);
  }
  return n;
}

namespace {

// The 200 response: the status line and the file in chunks of 4096 bytes (the first
// chunk holds the status line and the first 4079 bytes), each chunk read when the one
// before it has gone out, so a slow reader holds one chunk and the open file. Without a
// transfer trace the chunks after the first are read and sent HTTP_RUN at a time; a send
// that fails is still reported with the chunk it failed in.
class http_file_reply : public conn_source {
 public:
  http_file_reply(int fd, const char* fname, uint32_t number) : fd_(fd), number_(number) {
    snprintf(fname_, sizeof fname_, "%s", fname);
  }
  ~http_file_reply() override { close(fd_); }
  http_file_reply(const http_file_reply&) = delete;
  http_file_reply& operator=(const http_file_reply&) = delete;

  // The first chunk, read while the request is handled; false on a read error.
  bool start() {
    memcpy(buf_, http_200, HTTP_200_LEN);
    ssize_t got = http_read(number_, fd_, buf_ + HTTP_200_LEN, HTTP_BUF - HTTP_200_LEN);
    if (got < 0) return false;
    due_ = HTTP_200_LEN + static_cast<size_t>(got);
    // A file that goes on past its first chunk is read in runs when nothing traces chunks.
    if (due_ == HTTP_BUF && !debug_on(DBG_GET_XFER | DBG_GET_CHUNK))
      run_.reset(new (std::nothrow) char[HTTP_BUF * HTTP_RUN]);
    return true;
  }

  bool next(int sock) override {
    const char* piece = buf_;
    if (started_) {
      char* dest = run_ ? run_.get() : buf_;
      ssize_t got = http_read(number_, fd_, dest, run_ ? HTTP_BUF * HTTP_RUN : HTTP_BUF);
      if (got <= 0) {
        finish(got);
        return false;
      }
      due_ = static_cast<size_t>(got);
      piece = dest;
    }
    started_ = true;
    debug_print(DBG_GET_XFER, "GET(%u) send %d bytes...", number_, (int)due_);
    ssize_t sent = conn_send(sock, piece, due_);
    debug_print(DBG_GET_XFER, "\n");
    if (!http_sent(sent, due_)) {
      report(sent);
      return false;
    }
    return true;
  }

  void failed(size_t unsent) override { report(static_cast<ssize_t>(due_ - unsent)); }

 private:
  // sent of the due_ bytes of the last piece went out; a run is reported as the chunk of
  // 4096 bytes it stopped in.
  void report(ssize_t sent) {
    size_t chunk = sent > 0 ? static_cast<size_t>(sent) / HTTP_BUF : 0;  // -1: the first failed
    sent -= static_cast<ssize_t>(chunk * HTTP_BUF);
    size_t due = std::min<size_t>(HTTP_BUF, due_ - chunk * HTTP_BUF);
    // The message buffer holds 255 characters; a long file name is cut there.
    char msg[HTTP_MSG];
    if (snprintf(msg, sizeof(msg), "GET(send(%s:%d/%d))", fname_, (int)sent, (int)due) > 0)
      plogerror(msg);
  }

  void finish(ssize_t got) {
    if (got < 0) {
      // The status line and part of the file are out; the connection closes
      // early, the agent goes on serving.
      http_errs++;
      char msg[HTTP_MSG];
      if (snprintf(msg, sizeof(msg), "GET(%u) fread(%s) error\n", number_, fname_) > 0)
        plogerror(msg);
    } else if (debug_on(DBG_GET_XFER)) {
      printf("EOF\n");
    }
  }

  int fd_;
  uint32_t number_;  // the request's GET count, for the traces
  char fname_[HTTP_FN];
  char buf_[HTTP_BUF];
  std::unique_ptr<char[]> run_;  // HTTP_RUN chunks, for a file read in runs
  size_t due_ = 0;
  bool started_ = false;
};

// The 404 response: the status line, then the file ErrorHtml in chunks of 4096 bytes
// when it opens, else the built-in page. Each piece reports its own failed send.
class http_not_found_reply : public conn_source {
 public:
  ~http_not_found_reply() override {
    if (fd_ >= 0) close(fd_);
  }
  http_not_found_reply() = default;
  http_not_found_reply(const http_not_found_reply&) = delete;
  http_not_found_reply& operator=(const http_not_found_reply&) = delete;

  bool next(int sock) override {
    switch (piece_) {
      case piece::status:
        piece_ = piece::page;
        if (errorhtml[0] != '\0') fd_ = http_open(errorhtml);
        return send(sock, http_404, sizeof(http_404) - 1, "GET(send(http_404)) ERROR\n");
      case piece::page:
        if (fd_ >= 0) {
          ssize_t n = read(fd_, buf_, HTTP_BUF);
          if (n <= 0) return false;
          return send(sock, buf_, static_cast<size_t>(n), "GET(send(errorhtml)) ERROR\n");
        }
        piece_ = piece::done;
        return send(sock, url_not_found, sizeof(url_not_found) - 1,
                    "GET(send(url_not_found)) ERROR\n");
      case piece::done:
        break;
    }
    return false;
  }

  void failed(size_t) override { plogerror(report_); }

 private:
  enum class piece { status, page, done };
  bool send(int sock, const char* bytes, size_t count, const char* report) {
    report_ = report;
    if (http_sent(conn_send(sock, bytes, count), count)) return true;
    plogerror(report);
    return false;
  }

  piece piece_ = piece::status;
  int fd_ = -1;  // ErrorHtml, when it opens
  char buf_[HTTP_BUF];
  const char* report_ = "";
};

}  // namespace

static void http_not_found(int sock) {
  conn_stream(sock, std::make_unique<http_not_found_reply>());
}

// The agent is short of descriptors or memory (errno says which): a line on standard
// output and in the activity log, and the 500 answer with its page in one send.
static void http_server_error(int sock, uint32_t number, const char* fname) {
  char msg[HTTP_MSG];
  if (snprintf(msg, sizeof(msg), "GET(%u) open(%s)", number, fname) > 0) plogerror(msg);
  char reply[sizeof(http_500_error) + sizeof(url_server_error)];
  int n = snprintf(reply, sizeof(reply), "%s%s", http_500_error, url_server_error);
  if (!http_sent(conn_send(sock, reply, static_cast<size_t>(n)), static_cast<size_t>(n)))
    plogerror("GET(send(http_500)) ERROR\n");
}

int httpget(int sock, char* request) {
  char copy[HTTP_BUF];
  char fname[HTTP_FN];

  http_get++;
  if (http_cfg != 0) {
    int n = snprintf(copy, sizeof(copy), "%s%s", http_500, url_not_allowed);
    conn_send(sock, copy, (size_t)n);  // a short send is not reported
    return -1;
  }
  if (logflag_on(LOG_GET_ANY)) snprintf(copy, sizeof(copy), "%s", request);

  char* toks[2];
  if (buf2toks(request, toks, 2) != 2) {
    http_errs++;
    debug_print(DBG_GET, "GET(%u) missing filename\n", http_get);
    return 0;
  }

  if (!http_resolve(toks[1], fname)) {
    http_errs++;
    http_not_found(sock);
    return 0;
  }

  const http_ext* kind = http_kind(fname);
  (*kind->count)++;
  debug_print(DBG_GET, "GET(%u) %s\n", http_get, fname);
  if (logflag_on(kind->logbit)) log_append(sock, copy);

  // "/" names DefaultHtml as configured; every other path must stay under BaseDir.
  bool default_html = strcmp(toks[1], "/") == 0;
  int fd = default_html ? http_open(fname) : http_regular(http_open_beneath(htmlbase, toks[1]));
  std::unique_ptr<http_file_reply> reply;
  if (fd >= 0) {
    reply = std::make_unique<http_file_reply>(fd, fname, http_get);
    if (!reply->start()) {  // opens but cannot be read: answered as not found
      int e = errno;
      reply.reset();
      errno = e;
    }
  }
  if (!reply) {
    int e = errno;
    http_errs++;
    debug_print(DBG_GET, "GET(%u) error %d: %s\n", http_get, e, strerror(e));
    errno = e;
    if (http_out_of_resources(e))
      http_server_error(sock, http_get, fname);
    else
      http_not_found(sock);
    return 0;
  }
  conn_stream(sock, std::move(reply));
  return 0;
}

int http_stats(char* dest) {
  return sprintf(
      dest,
      "GET%c%u%cGET(htmls)%c%u%cGET(images)%c%u%cGET(java)%c%u%cGET(other)%c%u%cGET(errors)%c%u",
      ';', http_get, ';', ';', http_htms, ';', ';', http_imgs, ';', ';', http_java, ';', ';',
      http_misc, ';', ';', http_errs);
}
