// The FCGETM request text and the strict reading of its reply.
#include "client/many.h"

#include <charconv>

namespace kavclient {

namespace {

// A decimal count at the start of text up to `end`; advances text past it and `end`.
bool take_count(std::string_view& text, char end, size_t* out) {
  size_t stop = text.find(end);
  // An empty count fails here, and so does one of more than ten digits, which keeps length + 1 in
  // view_many from wrapping where size_t has 64 bits.
  if (stop == std::string_view::npos || stop == 0 || stop > 10) return false;
  std::string_view digits = text.substr(0, stop);
  if (digits.size() > 1 && digits[0] == '0') return false;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  // A sign or a stray character inside the digits fails here: "-1" gives an error, "1a" stops
  // short of the end.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  text.remove_prefix(stop + 1);
  return true;
}

}  // namespace

std::string many_text(std::span<const std::string_view> oids) {
  std::string text;
  text.reserve(kAgentRequestMax);
  text += kManyVerb;
  for (std::string_view oid : oids) {
    text += ' ';
    text += oid;
  }
  return text;
}

bool ManyLength::take(std::string_view oid) {
  // The 1 is the space many_text puts before each id. With ids of 100 bytes, 40 make 6 + 40 * 101
  // = 4046 bytes; a 41st would make 4147 and is refused.
  size_t length = length_ + 1 + oid.size();
  if (length > kAgentRequestMax && count_ > 0) return false;
  length_ = length;
  ++count_;
  return true;
}

size_t many_fit(std::span<const std::string_view> oids) {
  ManyLength request;
  size_t n = 0;
  while (n < oids.size() && request.take(oids[n])) ++n;
  return n;
}

std::optional<ManyReply> parse_many(std::string_view data, std::string* why) {
  std::optional<ManyView> view = view_many(data, why);
  if (!view) return std::nullopt;
  ManyReply r;
  r.asked = view->asked;
  // Copies the bytes, so the result may outlive data.
  r.replies.assign(view->replies.begin(), view->replies.end());
  return r;
}

std::optional<ManyView> view_many(std::string_view data, std::string* why) {
  std::string_view text = data;
  // starts_with has to come first: substr throws when data is shorter than the verb.
  if (!text.starts_with(kManyVerb) || text.substr(kManyVerb.size(), 1) != " ") {
    *why = data.empty() ? "no reply" : "not an FCGETM reply";
    return std::nullopt;
  }
  text.remove_prefix(kManyVerb.size() + 1);
  size_t answered = 0;
  ManyView r;
  if (!take_count(text, ' ', &answered) || !take_count(text, '\n', &r.asked) ||
      answered > r.asked) {
    *why = "unreadable FCGETM head";
    return std::nullopt;
  }
  for (size_t i = 0; i < answered; ++i) {
    size_t length = 0;
    // The size test must precede text[length], which it keeps in range. For "2\nabc\n" text[2] is
    // 'c', so the record is refused.
    if (!take_count(text, '\n', &length) || length + 1 > text.size() || text[length] != '\n') {
      *why = "FCGETM record " + std::to_string(i + 1) + " does not frame";
      return std::nullopt;
    }
    r.replies.push_back(text.substr(0, length));
    text.remove_prefix(length + 1);
  }
  if (!text.empty()) {
    *why = "bytes after the last FCGETM record";
    return std::nullopt;
  }
  return r;
}

}  // namespace kavclient
