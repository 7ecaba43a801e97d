// GET requests: until the file server lands every path is answered as not found.
#include "http.h"

#include <cstdio>
#include <cstring>

#include "config.h"
#include "util.h"

uint32_t http_get, http_htms, http_imgs, http_java, http_misc, http_errs;

static const char http_404[] = "HTTP/1.0 404 NOT FOUND\n\n";
static const char http_500[] = "HTTP/1.0 500 NOT ALLOWED\n\n";
static const char url_not_found[] =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff "
    "text=000000>\n<center>\n<br><br>\n"
    "<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The requested URL was not found on this site.\n</center>\n</body>\n</html>\n";
static const char url_not_allowed[] =
    "<html>\n<head><title>Sorry</title></head>\n<body bgcolor=ffffff "
    "text=000000>\n<center>\n<br><br>\n"
    "<font color=ff0000 size=\"+2\"><strong>Sorry...</strong></font>\n<br><br>\n"
    "The request is not allowed on this system.\n</center>\n</body>\n</html>\n";

int httpget(int sock, char* request) {
  (void)request;
  http_get++;
  if (http_cfg != 0) {
    char page[sizeof(http_500) + sizeof(url_not_allowed)];
    int n = snprintf(page, sizeof(page), "%s%s", http_500, url_not_allowed);
    util_send(sock, page, n);
    return -1;
  }
  http_errs++;
  if (util_send(sock, http_404, strlen(http_404)) != (ssize_t)strlen(http_404)) {
    plogerror("GET(send(http_404)) ERROR\n");
    return 0;
  }
  if (util_send(sock, url_not_found, strlen(url_not_found)) != (ssize_t)strlen(url_not_found))
    plogerror("GET(send(url_not_found)) ERROR\n");
  return 0;
}

int http_stats(char* dest) {
  return sprintf(
      dest,
      "GET%c%d%cGET(htmls)%c%d%cGET(images)%c%d%cGET(java)%c%d%cGET(other)%c%d%cGET(errors)%c%d",
      ';', (int)http_get, ';', ';', (int)http_htms, ';', ';', (int)http_imgs, ';', ';',
      (int)http_java, ';', ';', (int)http_misc, ';', ';', (int)http_errs);
}
