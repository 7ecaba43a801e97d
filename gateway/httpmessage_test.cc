// The request reader: whole, partial and pipelined requests, each refusal with its status,
// decoding, the keep-alive rule; and the answer's bytes.
#include "gateway/httpmessage.h"

#include <gtest/gtest.h>

namespace kavgate {
namespace {

TEST(HttpParse, RequestsAndRefusals) {
  // Both texts pass the default max_head of 8192, but by different ways: this one has its empty
  // line, while unended is refused before any end is seen.
  const std::string big_head = "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n";
  const std::string unended = "GET / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a');
  // Kept as an array because a std::string made from the bare pointer would stop at the NUL. The
  // row below passes the length, less the literal's own terminator.
  constexpr char kNul[] = "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n";
  struct {
    std::string text;
    HttpParse result;
    int status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", HttpParse::complete, 0},
      {"GET /metrics HTTP/1.0\n\n", HttpParse::complete, 0},  // bare line feeds
      {"\r\nGET / HTTP/1.1\r\n\r\n", HttpParse::complete, 0},  // an empty line before
      {"POST /-/reload HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HttpParse::complete, 0},
      {"", HttpParse::incomplete, 0},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\n", HttpParse::incomplete, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", HttpParse::incomplete, 0},
      {unended, HttpParse::head_too_large, 431},
      {big_head, HttpParse::head_too_large, 431},
      {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", HttpParse::body_too_large, 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::not_implemented, 501},
      {"GET / HTTP/2.0\r\n\r\n", HttpParse::bad_version, 505},
      {"GET / FTP/1.0\r\n\r\n", HttpParse::bad, 400},
      {"GET /\r\n\r\n", HttpParse::bad, 400},
      {"GET  / HTTP/1.1\r\n\r\n", HttpParse::bad, 400},
      {"GET metrics HTTP/1.1\r\n\r\n", HttpParse::bad, 400},
      {"G(T / HTTP/1.1\r\n\r\n", HttpParse::bad, 400},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", HttpParse::bad, 400},
      {"GET / HTTP/1.1\r\nBad name: x\r\n\r\n", HttpParse::bad, 400},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", HttpParse::bad, 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", HttpParse::bad, 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", HttpParse::bad, 400},
      {"GET /a%00b HTTP/1.1\r\n\r\n", HttpParse::bad, 400},
      {std::string(kNul, sizeof kNul - 1), HttpParse::bad, 400},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    size_t used = 0;
    // The {} stands for the default limits, so the row declaring 70000 bytes exceeds max_body
    // (65536) although none of its body is present.
    EXPECT_EQ(parse_request(c.text, {}, &r, &used), c.result) << c.text.substr(0, 60);
    // Parsing the same text again must give the same result, as the parser remembers nothing
    // between calls.
    EXPECT_EQ(parse_status(parse_request(c.text, {}, &r, &used)), c.status) << c.text.substr(0, 60);
  }
}

// Plays the part of a connection's buffer: each complete request is erased by the count in used,
// and the next parse starts at what remains. The first takes 41 bytes, 39 of head and 2 of body;
// the second takes 23.
TEST(HttpParse, PipelinedRequestsOneAtATime) {
  std::string data =
      "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /b?x=1 HTTP/1.1\r\n\r\nGET /c HTT";
  HttpRequest r;
  size_t used = 0;
  ASSERT_EQ(parse_request(data, {}, &r, &used), HttpParse::complete);
  EXPECT_EQ(r.path, "/a");
  EXPECT_EQ(r.body, "xy");
  data.erase(0, used);
  ASSERT_EQ(parse_request(data, {}, &r, &used), HttpParse::complete);
  EXPECT_EQ(r.target, "/b?x=1");
  // r is reused, so this also shows that the "xy" of the first request does not survive into one
  // without a body.
  EXPECT_EQ(r.body, "");
  data.erase(0, used);
  EXPECT_EQ(parse_request(data, {}, &r, &used), HttpParse::incomplete);
  // The unfinished request must still be there in full, ready for its remaining bytes; one byte
  // too many in used would have cut its start.
  EXPECT_EQ(data, "GET /c HTT");
}

// One request covers the decoding rules together: %3A in the path, + and %26 in a value, a name
// with no =, a repeated name and a malformed escape.
TEST(HttpParse, PathQueryAndHeaders) {
  HttpRequest r;
  size_t used = 0;
  std::string text =
      "GET /api/v1/targets/a%3A1/events?since=12&target=a+b%26c&flag&x=1&x=2&bad=%zz HTTP/1.1\r\n"
      "host: kavgate\r\nX-Prometheus-Scrape-Timeout-Seconds:  4.5 \r\n\r\n";
  ASSERT_EQ(parse_request(text, {}, &r, &used), HttpParse::complete);
  EXPECT_EQ(used, text.size());
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/v1/targets/a:1/events");
  EXPECT_EQ(r.param("since"), "12");
  EXPECT_EQ(r.param("target"), "a b&c");
  // param() would give "" for both flag and none; only has_param() tells an empty parameter from
  // an absent one.
  EXPECT_TRUE(r.has_param("flag"));
  EXPECT_EQ(r.param("x"), "1");
  EXPECT_EQ(r.params.count("x"), 2u);
  EXPECT_EQ(r.param("bad"), "%zz");
  EXPECT_FALSE(r.has_param("none"));
  EXPECT_EQ(r.header("Host"), "kavgate");
  // Checks two things at once: the name matches in another case, and the blanks around "4.5" are
  // trimmed.
  EXPECT_EQ(r.header("x-prometheus-scrape-timeout-seconds"), "4.5");
  EXPECT_EQ(r.header("Authorization"), "");
  // Dot segments are decoded but not resolved, and with plus_is_space false the + stays a plus.
  EXPECT_EQ(percent_decode("/%2e%2e/a+b", false), "/../a+b");
}

// Covers the default of each version and the header that overrides it. "TE, Close" needs both the
// splitting at commas and the comparison without case.
TEST(HttpParse, KeepAlive) {
  struct {
    const char* text;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    size_t used = 0;
    ASSERT_EQ(parse_request(c.text, {}, &r, &used), HttpParse::complete);
    EXPECT_EQ(r.keep_alive(), c.keep) << c.text;
  }
}

TEST(HttpAnswer, Bytes) {
  HttpResponse res;
  res.set_content("ok\n", "text/plain; charset=utf-8");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Compares the whole text, so the order of the headers is fixed here too: the response's own
  // come after Content-Length.
  EXPECT_EQ(serialize_response(res, true, 300, false),
            "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=300\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\nok\n");
  res.status = 404;
  // As for a HEAD request, the body is left out but Content-Length still says 3, the size of
  // "ok\n".
  EXPECT_EQ(serialize_response(res, false, 0, true),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\n");
  EXPECT_STREQ(status_text(431), "Request Header Fields Too Large");
}

}  // namespace
}  // namespace kavgate
