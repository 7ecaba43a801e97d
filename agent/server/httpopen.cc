// Opening a request path beneath the web root.
#include "agent/server/httpopen.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

static constexpr int HTTP_OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The resolved path of the file must begin with the resolved base and a "/".
static int http_open_resolved(const char* base, const char* path) {
  char root[PATH_MAX], file[PATH_MAX];
  if (realpath(base, root) == nullptr) return -1;
  std::string name = std::string(base) + "/" + path;
  if (realpath(name.c_str(), file) == nullptr) return -1;
  size_t n = strlen(root);
  bool under = strncmp(file, root, n) == 0 && (file[n] == '/' || (n == 1 && file[1] != '\0'));
  if (!under) {
    errno = EXDEV;
    return -1;
  }
  return open(file, HTTP_OPEN_FLAGS | O_NOFOLLOW);
}

int http_open_beneath(const char* base, const char* path, http_beneath_how how) {
  while (*path == '/') path++;
  if (how == HTTP_REALPATH) return http_open_resolved(base, path);
#ifdef SYS_openat2
  int dir = open(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  open_how beneath{};
  beneath.flags = HTTP_OPEN_FLAGS;
  beneath.resolve = RESOLVE_BENEATH;
  int fd = static_cast<int>(syscall(SYS_openat2, dir, path, &beneath, sizeof beneath));
  int err = errno;
  close(dir);
  if (fd >= 0 || err != ENOSYS) {
    errno = err;
    return fd;
  }
#endif
  return http_open_resolved(base, path);  // a kernel without openat2
}

bool http_out_of_resources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM;
}
