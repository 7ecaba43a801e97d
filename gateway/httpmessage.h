// HTTP/1.1 messages as kavgate reads and writes them: a request read from the front of what
// a connection has received (request line, headers, a body of Content-Length bytes, each
// bounded), its path and query decoded; an answer written with its length and whether the
// connection stays open.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavgate {

struct HttpRequest {
  using Clock = std::chrono::steady_clock;

  std::string method;   // as sent ("GET")
  std::string target;   // as sent ("/probe?target=a")
  std::string path;     // the target's path, percent-decoded
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::multimap<std::string, std::string> params;            // the query, decoded
  std::string body;
  std::vector<std::string> matches;  // what the route's "*" pieces took, in order
  Clock::time_point arrived;         // its first byte (or, first on a connection, the accept)

  // The first header of that name (any case); "" when none.
  std::string header(std::string_view name) const;
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  // The first parameter of that name; "" when none.
  std::string param(const std::string& name) const;
  // Whether the client asked to keep the connection (HTTP/1.1 unless "Connection: close",
  // HTTP/1.0 only with "Connection: keep-alive").
  bool keep_alive() const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // "" none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void set_content(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

// The most a request may bring: a head over max_head is answered 431, a body over max_body
// 413.
struct HttpParseLimits {
  size_t max_head = 8192;
  size_t max_body = 64 << 10;
};

enum class HttpParse {
  incomplete,        // more bytes are needed
  complete,          // *request holds it, *used the bytes it took
  bad,               // 400
  head_too_large,    // 431
  body_too_large,    // 413
  not_implemented,   // 501: a body in a transfer coding (chunked)
  bad_version,       // 505
};
// The status a failed parse is answered with (0 for incomplete and complete).
int parse_status(HttpParse p);

HttpParse parse_request(std::string_view data, const HttpParseLimits& limits,
                        HttpRequest* request, size_t* used);

// %XX decoded (a "+" as a space when plus_is_space); a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text, bool plus_is_space);

const char* status_text(int status);

// The whole answer: status line, Connection (and Keep-Alive for keep_alive_seconds > 0),
// Content-Type, Content-Length, the response's own headers, then the body unless head_only
// (an answer to HEAD).
std::string serialize_response(const HttpResponse& res, bool keep_alive, int keep_alive_seconds,
                               bool head_only);

}  // namespace kavgate
