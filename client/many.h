// Many objects in one exchange: the FCGETM request of a kavond agent that answers it. The
// request names the objects' ids relative to the tree's prefix, as many as fit the agent's
// one receive; the reply frames each object's reply by its length, in the order asked:
//
//   FCGETM ANSWERED ASKED\n  then ANSWERED times  LENGTH\n BYTES \n
//
// ANSWERED < ASKED: the agent stopped early (its reply size limit, or a driver that timed
// out); the objects after them were not served. An agent without FCGETM closes the
// connection without a reply, as to any request it does not know.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavclient {

constexpr std::string_view kManyVerb = "FCGETM";
// The agent takes one receive of at most this many bytes as the request.
constexpr size_t kAgentRequestMax = 4095;

// The request text for oids (relative to the tree's prefix), all of them.
std::string many_text(std::span<const std::string_view> oids);

// How many of oids, from the first, one request can name: at least one (a single id too long
// for a request still goes alone, and the agent answers it as FCGET would).
size_t many_fit(std::span<const std::string_view> oids);

// A request filled one id at a time, as many_fit counts: whether the next one still fits.
class ManyLength {
 public:
  // Takes oid when it fits (the first always does); false, taking nothing, when not.
  bool take(std::string_view oid);

 private:
  size_t length_ = kManyVerb.size();
  size_t count_ = 0;
};

struct ManyReply {
  size_t asked = 0;
  std::vector<std::string> replies;  // the first `answered` objects' replies, as FCGET's
};

// The same without a copy of the replies: each a view into the data read.
struct ManyView {
  size_t asked = 0;
  std::vector<std::string_view> replies;
};

// The reply read strictly; nullopt for anything else (an agent that does not know FCGETM,
// an error reply, a framing that does not add up), with *why set.
std::optional<ManyReply> parse_many(std::string_view data, std::string* why);
// The same read, the replies left in data (which must outlive the view).
std::optional<ManyView> view_many(std::string_view data, std::string* why);

}  // namespace kavclient
