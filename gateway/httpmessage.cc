// The request reader and the answer writer.
#include "gateway/httpmessage.h"

#include <cctype>
#include <charconv>

namespace kavgate {

namespace {

// The casts matter: std::tolower on a negative value other than EOF is undefined, and bytes above
// 127 are negative where char is signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// RFC 9110's token characters (method and header names).
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) !=
                                 std::string_view::npos))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value holds `token` (any case).
bool has_token(std::string_view value, std::string_view token) {
  // Each round takes the piece before the next comma: "TE, Close" gives "TE", then " Close", which
  // matches "close" once trimmed. Whole pieces are compared, so "closed" does not match.
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void parse_query(std::string_view q, std::multimap<std::string, std::string>* out) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    if (!pair.empty()) {
      // The pair is cut at its first = before anything is decoded, so an escaped separator stays
      // data: target=a+b%26c gives "a b&c". A pair with no = gets an empty value.
      size_t eq = pair.find('=');
      std::string key = percent_decode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
      out->emplace(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
}

// The end of the head (the byte after its empty line) or npos; lines end in CRLF or LF.
size_t head_end(std::string_view data) {
  // Looks for a line feed followed by an empty line in either style, so the two may be mixed:
  // "A\n\r\n" matches at index 1 and returns 4. Data stopping at "\n\r" gives npos until the last
  // byte comes.
  for (size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

bool HttpRequest::keep_alive() const {
  std::string connection = header("Connection");
  // Tested first, so "close" wins even when "keep-alive" stands beside it.
  if (has_token(connection, "close")) return false;
  return version == "HTTP/1.1" || has_token(connection, "keep-alive");
}

int parse_status(HttpParse p) {
  // There is no default, so a compiler that warns about unhandled enumerators points here when a
  // result is added.
  switch (p) {
    case HttpParse::bad: return 400;
    case HttpParse::head_too_large: return 431;
    case HttpParse::body_too_large: return 413;
    case HttpParse::not_implemented: return 501;
    case HttpParse::bad_version: return 505;
    case HttpParse::incomplete:
    case HttpParse::complete: break;
  }
  return 0;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    int hi = 0, lo = 0;
    // Both digits must exist and be hex: "%3A" gives 3 * 16 + 10 = 58, a colon. In "%zz" or a
    // trailing "%2" only the % is copied here, and the following characters are taken by later
    // rounds. Decoding is a single pass, so "%2541" becomes "%41".
    if (c == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 &&
        (lo = hex_digit(text[i + 2])) >= 0) {
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += plus_is_space && c == '+' ? ' ' : c;
    }
  }
  return out;
}

// Takes at most one request from the front of data. It keeps no state between calls: after
// incomplete, the caller passes the same bytes again with more behind them. *request and *used are
// written only on complete.
HttpParse parse_request(std::string_view data, const HttpParseLimits& limits,
                        HttpRequest* request, size_t* used) {
  // Empty lines before a request line are skipped (RFC 9112 2.2).
  size_t skipped = 0;
  while (skipped < data.size() && (data[skipped] == '\r' || data[skipped] == '\n')) skipped++;
  std::string_view rest = data.substr(skipped);
  size_t end = head_end(rest);
  // A head already over the limit is refused without waiting for its end; the check below catches
  // one that arrived whole.
  if (end == std::string_view::npos)
    return rest.size() > limits.max_head ? HttpParse::head_too_large : HttpParse::incomplete;
  if (end > limits.max_head) return HttpParse::head_too_large;

  HttpRequest r;
  std::string_view head = rest.substr(0, end);
  bool first = true;
  size_t content_length = 0;
  // Tells a first Content-Length from a repeated one, which content_length alone cannot, as 0 is
  // also a valid length.
  bool has_length = false;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // The line ending's own CR is already gone, so one found here stands inside the line.
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
      return HttpParse::bad;
    if (first) {
      first = false;
      size_t sp1 = line.find(' ');
      // Exactly two spaces are allowed: "GET /" has one and "GET  / HTTP/1.1" has three, and both
      // are bad.
      size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return HttpParse::bad;
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      r.version = line.substr(sp2 + 1);
      if (!is_token(r.method) || r.target.empty() || r.target[0] != '/') return HttpParse::bad;
      if (r.version.rfind("HTTP/", 0) != 0) return HttpParse::bad;
      // The prefix is checked first, so "FTP/1.0" is bad (400) while "HTTP/2.0" is a version not
      // served (505).
      if (r.version != "HTTP/1.0" && r.version != "HTTP/1.1") return HttpParse::bad_version;
      continue;
    }
    if (line.front() == ' ' || line.front() == '\t') return HttpParse::bad;  // folded
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return HttpParse::bad;
    std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    // The body's end is found from Content-Length alone, so a request with a transfer coding could
    // not be separated from the one after it.
    if (iequals(name, "Transfer-Encoding")) return HttpParse::not_implemented;
    if (iequals(name, "Content-Length")) {
      size_t n = 0;
      // The number must fill the whole value: "1x", "+1" and one too large for size_t are all bad.
      // A repeated header passes only if it gives the same length.
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || value.empty() ||
          (has_length && n != content_length))
        return HttpParse::bad;
      content_length = n;
      has_length = true;
    }
    r.headers.emplace_back(std::string(name), std::string(value));
  }
  if (first) return HttpParse::bad;
  // Decided from the declared length, before any of the body has to arrive.
  if (content_length > limits.max_body) return HttpParse::body_too_large;
  // Written as a subtraction, which cannot wrap because end is at most rest.size().
  if (rest.size() - end < content_length) return HttpParse::incomplete;
  r.body = rest.substr(end, content_length);

  std::string_view target = r.target;
  // The target is split before decoding, so "/a%3Fb" is the path "/a?b" with no query.
  size_t q = target.find('?');
  r.path = percent_decode(target.substr(0, q), false);
  // The check on the raw line cannot see a NUL written as %00; it appears only after decoding.
  if (r.path.find('\0') != std::string::npos) return HttpParse::bad;
  if (q != std::string_view::npos) parse_query(target.substr(q + 1), &r.params);
  *request = std::move(r);
  *used = skipped + end + content_length;
  return HttpParse::complete;
}

const char* status_text(int status) {
  static constexpr std::pair<int, const char*> kTexts[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {413, "Payload Too Large"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [code, text] : kTexts)
    if (code == status) return text;
  return "Unknown";
}

std::string serialize_response(const HttpResponse& res, bool keep_alive, int keep_alive_seconds,
                               bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
  // With keep_alive true and keep_alive_seconds 0, no Connection header is written at all.
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (keep_alive_seconds > 0) {
    out += "Connection: keep-alive\r\nKeep-Alive: timeout=" + std::to_string(keep_alive_seconds) +
           "\r\n";
  }
  if (!res.content_type.empty()) out += "Content-Type: " + res.content_type + "\r\n";
  // Counts the body even when head_only leaves it out, so a caller may send the body separately
  // after this head.
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head_only) out += res.body;
  return out;
}

}  // namespace kavgate
