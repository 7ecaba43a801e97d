// The driver's components as kavfcd plays them from the kernel: each catalogue request is
// answered from the sysfs snapshot and the attribute files it names, one table row per
// request (and per FCP object) giving the file and the conversion. What Linux does not
// provide is answered not supported: an FCP object with the failed status, a port or node
// request with the failed status word of its confirmation (FM_FCPH_STATUS), and the few
// requests whose confirmation has no status word not at all (the send is refused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavfcd/tree.h"

namespace kavfcd {

// What became of a request.
enum class kfc_outcome {
  answered,       // *out holds the confirmation
  not_supported,  // no value on Linux, or its file is bad: the send is refused
  set_refused,    // a set without kernel counterpart, or without --allow-sets; *out holds
                  // the failed confirmation where the message has a status word
  no_component,   // nothing of the driver bears the destination or number
};

struct kfc_request {
  std::string dst;
  uint32_t msg_num;
  const uint8_t* data;
  size_t len;
};

struct kfc_reply {
  uint32_t msg_num = 0;
  std::vector<uint8_t> data;
  std::string why;  // set_refused, no_component: the reason, for the event log and trace
};

struct kfc_context {
  const kfc_tree& tree;
  attr_log& log;
  bool allow_sets;
};

kfc_outcome answer_request(const kfc_context& k, const kfc_request& rq, kfc_reply* out);

// One row of the mapping for the README: the message or FCP object, where its value comes
// from and how it is converted.
struct kfc_source {
  const char* what;
  const char* source;
};
std::vector<kfc_source> mapping_rows();

}  // namespace kavfcd
