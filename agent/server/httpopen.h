// Files under the web root: a request path is opened only when the file it resolves to,
// symbolic links included, lies under the base directory.
#pragma once

// How the file is kept beneath the base directory.
enum http_beneath_how {
  HTTP_BENEATH,   // openat2 with RESOLVE_BENEATH; the resolved path where it is missing
  HTTP_REALPATH,  // the resolved path compared with the base directory's
};

// Opens path (relative to base; leading "/" are skipped) for reading, without blocking on a
// FIFO. -1 with errno: EXDEV when the file lies outside base, else the open's own error.
int http_open_beneath(const char* base, const char* path, http_beneath_how how = HTTP_BENEATH);

// True for the errors that say the agent, not the file, is short of something (descriptors,
// memory): such a request is answered as a server error, not as a missing file.
bool http_out_of_resources(int err);
