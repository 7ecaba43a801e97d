// The mapping from the catalogue to the kernel's Fibre Channel sysfs: one row per request
// and one per FCP object, each naming its attribute file(s) and conversion. A row's answer
// function returns false when the value is not there (not provided on Linux, or a bad
// file, which the attribute log has reported): the request is then answered not supported.
#include "kavfcd/answer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <optional>

#include "drvside/exchange.h"
#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"

namespace kavfcd {
namespace {

// A counter the driver does not keep reads as all ones.
constexpr uint64_t kStatNotKept = ~uint64_t(0);
// The duplex status of every Fibre Channel link.
constexpr uint8_t kFullDuplex = 2;
// An FC word is four bytes.
constexpr uint64_t kBytesPerWord = 4;

struct ctx : drvside::drv_exchange {
  const kfc_context& k;
  const kfc_host* host = nullptr;
  const kfc_remote_node* rnode = nullptr;
  const kfc_rport* rport = nullptr;
  const kfc_lun* lun = nullptr;
  std::vector<const kfc_rport*> rports = {};  // of the remote node, machine-wide
  std::string why = {};  // of a refused set
};

// The file a source names: "fc_host/x", "scsi_host/x", "statistics/x" (of the fc_host),
// "rport/x" (the remote port), "lun/x" (the SCSI device). Empty when the object is absent.
std::string path_of(const ctx& c, std::string_view src) {
  size_t slash = src.find('/');
  std::string_view dir = src.substr(0, slash), file = src.substr(slash + 1);
  std::string base;
  if (dir == "fc_host" && c.host) base = c.host->fc_dir;
  if (dir == "scsi_host" && c.host) base = c.host->scsi_dir;
  if (dir == "statistics" && c.host) base = c.host->fc_dir + "/statistics";
  if (dir == "rport" && c.rport) base = c.rport->dir;
  if (dir == "lun" && c.lun) base = c.lun->dir;
  if (base.empty()) return base;
  return base + "/" + std::string(file);
}

std::optional<std::string> raw_text(const ctx& c, std::string_view src) {
  std::string p = path_of(c, src);
  if (p.empty()) return std::nullopt;
  return attr(c.k.log, p);
}

// A text used as it stands.
std::optional<std::string> text(const ctx& c, std::string_view src) {
  std::optional<std::string> t = raw_text(c, src);
  if (t) c.k.log.good(path_of(c, src));
  return t;
}

// The first of several names in use by the driver families; a name a family leaves out is
// no fault while another is there, so only the first name is reported when none is.
std::optional<std::string> first_text(const ctx& c, std::initializer_list<const char*> srcs) {
  std::string why, first;
  for (const char* s : srcs) {
    std::string p = path_of(c, s);
    if (p.empty()) return std::nullopt;
    if (first.empty()) first = p;
    std::string w;
    if (auto v = read_attr(p, &w)) {
      c.k.log.good(first);
      return v;
    }
    if (why.empty()) why = w;
  }
  c.k.log.bad(first, why + " (nor any other name for it)");
  return std::nullopt;
}

template <class T>
std::optional<T> value(const ctx& c, std::string_view src, std::optional<T> (*parse)(std::string_view)) {
  std::optional<std::string> t = raw_text(c, src);
  if (!t) return std::nullopt;
  std::optional<T> v = parse(*t);
  if (v)
    c.k.log.good(path_of(c, src));
  else
    c.k.log.bad(path_of(c, src), "unreadable value \"" + t->substr(0, 40) + "\"");
  return v;
}

// A statistics counter; as a 32-bit counter of the catalogue it wraps as one, the 64-bit
// counters of the port layer's extension carry it whole.
std::optional<uint64_t> stat64(const ctx& c, std::string_view src) {
  std::optional<uint64_t> v = value(c, src, parse_hex64);
  if (!v || *v == kStatNotKept) return std::nullopt;
  return v;
}

bool put_stat(const ctx& c, std::string_view src, uint64_t scale = 1) {
  std::optional<uint64_t> v = stat64(c, src);
  if (!v) return false;
  fm_put_count(c.ans, *fm_ans_field(c.row, FR_VALUE), *v * scale);
  return true;
}

template <std::optional<uint32_t> (*Parse)(std::string_view)>
bool put_code(const ctx& c, std::string_view src) {
  std::optional<uint32_t> v = value(c, src, Parse);
  if (!v) return false;
  c.put_u32(*v);
  return true;
}

bool put_wwn_of(const ctx& c, std::string_view src) {
  std::optional<wwn_t> w = value(c, src, parse_wwn);
  if (!w) return false;
  c.put_wwn(*w);
  return true;
}

bool put_text_of(const ctx& c, std::initializer_list<const char*> srcs) {
  std::optional<std::string> t = first_text(c, srcs);
  if (!t) return false;
  c.put_text(*t);
  return true;
}

std::optional<int64_t> parse_target(std::string_view t) {
  if (t == "-1") return -1;
  auto v = parse_dec64(t);
  if (!v || *v > INT32_MAX) return std::nullopt;
  return int64_t(*v);
}
std::optional<int64_t> target_id(const ctx& c) {
  return value<int64_t>(c, "rport/scsi_target_id", parse_target);
}
std::optional<uint32_t> blocked(const ctx& c) {
  std::optional<std::string> s = text(c, "rport/port_state");
  if (!s) return std::nullopt;
  return *s == "Blocked" ? 1u : 0u;
}

bool set_refused(ctx& c, const char* why) {
  c.why = why;
  return false;
}

// A link reset: the kernel's issue_lip.
bool issue_lip(ctx& c) {
  if (!c.k.allow_sets) return set_refused(c, "sets are off (--allow-sets)");
  if (!c.host) return set_refused(c, "no such port");
  if (c.key_u32(FR_NEW_VALUE) != 1) return set_refused(c, "only state 1, a link reset, is settable");
  std::string p = c.host->fc_dir + "/issue_lip";
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 || ::write(fd, "1", 1) != 1) {
    c.why = "issue_lip: " + std::string(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

using row_fn = bool (*)(ctx&);
struct kfc_row {
  uint32_t request;
  const char* source;  // for the README's table
  row_fn answer;       // null: not provided on Linux
  bool set = false;    // a set: false from answer refuses it
};

bool no_counterpart(ctx& c) {
  return set_refused(c, "no kernel counterpart");
}

// One row per request of the catalogue, in its order.
// clang-format off
const kfc_row kfc_rows[] = {
  {FCPH_GET_PORT_SPEED_REQ, "fc_host/speed: \"N Gbit\" -> 8 x N (12.5 MB/s units)", [](ctx& c) { return put_code<parse_speed>(c, "fc_host/speed"); }},
  {FCPH_GET_PORT_STATE_REQ, "fc_host/port_state: Online -> 1, Linkdown, Offline, Blocked, ... -> 0", [](ctx& c) { return put_code<parse_port_state>(c, "fc_host/port_state"); }},
  {FCPH_SET_PORT_STATE_REQ, "state 1 -> write 1 to fc_host/issue_lip (--allow-sets)", issue_lip, true},
  {FCPH_GET_PORT_VENDOR_REQ, "fc_host/manufacturer", [](ctx& c) { return put_text_of(c, {"fc_host/manufacturer"}); }},
  {FCPH_GET_PORT_REVISION_REQ, "fc_host/hardware_version, scsi_host/hdw", [](ctx& c) { return put_text_of(c, {"fc_host/hardware_version", "scsi_host/hdw"}); }},
  {FCPH_GET_PORT_SERIAL_NUMBER_REQ, "fc_host/serial_number, scsi_host/serialnum, scsi_host/serial_num", [](ctx& c) { return put_text_of(c, {"fc_host/serial_number", "scsi_host/serialnum", "scsi_host/serial_num"}); }},
  {FCPH_GET_PORT_DESCRIPTION_REQ, "fc_host/model_description, scsi_host/modeldesc, scsi_host/model_desc", [](ctx& c) { return put_text_of(c, {"fc_host/model_description", "scsi_host/modeldesc", "scsi_host/model_desc"}); }},
  {FCPH_GET_PORT_VERSION_REQ, "fc_host/driver_version, scsi_host/lpfc_drvr_version, scsi_host/driver_version", [](ctx& c) { return put_text_of(c, {"fc_host/driver_version", "scsi_host/lpfc_drvr_version", "scsi_host/driver_version"}); }},
  {FCPH_GET_PORT_TOPOLOGY_REQ, "fc_host/port_type: LPort -> 0, NLPort -> 1, Point-To-Point -> 2, NPort, NPIV VPORT -> 3", [](ctx& c) { return put_code<parse_port_type>(c, "fc_host/port_type"); }},
  {FCPH_GET_FACTORY_PORT_WWN_REQ, "fc_host/permanent_port_name (0x hex)", [](ctx& c) { return put_wwn_of(c, "fc_host/permanent_port_name"); }},
  {FCPH_GET_SUPPORTED_CLASSES_REQ, "fc_host/supported_classes: \"Class N\" -> N (the first listed)", [](ctx& c) { return put_code<parse_class>(c, "fc_host/supported_classes"); }},
  {FCPH_GET_TX_SEQS_REQ, "not available on Linux (frames are counted, not sequences)", nullptr},
  {FCPH_GET_RX_SEQS_REQ, "not available on Linux (frames are counted, not sequences)", nullptr},
  {FCPH_GET_TX_BYTES_REQ, "statistics/tx_words x 4, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/tx_words", kBytesPerWord); }},
  {FCPH_GET_RX_BYTES_REQ, "statistics/rx_words x 4, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/rx_words", kBytesPerWord); }},
  {FCPH_GET_TX_ERRORS_REQ, "not available on Linux", nullptr},
  {FCPH_GET_RX_ERRORS_REQ, "statistics/error_frames, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/error_frames"); }},
  {FCPH_GET_PHYS_TYPE_REQ, "not available on Linux", nullptr},
  {FCPH_GET_CONNECTOR_TYPE_REQ, "not available on Linux", nullptr},
  {FCPH_GET_LINK_STATE_REQ, "fc_host/port_state: Online -> up, other states -> down", [](ctx& c) { return put_code<parse_port_state>(c, "fc_host/port_state"); }},
  {FCPH_GET_LINK_TRANSITIONS_REQ, "not available on Linux", nullptr},
  {FCPH_GET_LOCAL_NODES_COUNT_REQ, "the number of class/fc_host entries", [](ctx& c) { c.put_u32(uint32_t(c.k.tree.hosts.size())); return true; }},
  {FCPH_GET_NODE_WWN_REQ, "fc_host/node_name of the n-th host", [](ctx& c) { return c.host && put_wwn_of(c, "fc_host/node_name"); }},
  {FCPH_SET_NODE_WWN_REQ, "refused: no kernel counterpart", no_counterpart, true},
  {FCPH_GET_NODE_PORT_CT_REQ, "1 (one port per fc_host)", [](ctx& c) { if (!c.host) return false; c.put_u32(1); return true; }},
  {FCPH_GET_REMOTE_NODE_CT_REQ, "the node_name values of the host's present fc_remote_ports", [](ctx& c) { if (!c.host) return false; c.put_u32(uint32_t(c.host->nodes.size())); return true; }},
  {FCPH_GET_SEND_OPS_REQ, "statistics/fcp_output_requests, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/fcp_output_requests"); }},
  {FCPH_GET_RCV_OPS_REQ, "statistics/fcp_input_requests, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/fcp_input_requests"); }},
  {FCPH_GET_SEND_BYTES_REQ, "not available on Linux (megabytes only)", nullptr},
  {FCPH_GET_RCV_BYTES_REQ, "not available on Linux (megabytes only)", nullptr},
  {FCPH_GET_SEND_ERRORS_REQ, "not available on Linux", nullptr},
  {FCPH_GET_RCV_ERRORS_REQ, "not available on Linux", nullptr},
  {FCPH_GET_SEND_DISCARD_REQ, "not available on Linux", nullptr},
  {FCPH_GET_PORTWWN_REQ, "fc_host/port_name (port 0)", [](ctx& c) { return c.host && c.key_u32(FR_PORT_INDEX) == 0 && put_wwn_of(c, "fc_host/port_name"); }},
  {FCPH_GET_REMOTE_NODE_WWN_REQ, "fc_remote_ports node_name, n-th remote node", [](ctx& c) { if (!c.rnode) return false; c.put_wwn(c.rnode->wwn); return true; }},
  {FCPH_GET_REMOTE_NODE_PC_REQ, "the fc_remote_ports with that node_name, through any host", [](ctx& c) { if (c.rports.empty()) return false; c.put_u32(uint32_t(c.rports.size())); return true; }},
  {FCPH_GET_REMOTE_NODE_TYPE_REQ, "not available on Linux", nullptr},
  {FCPH_GET_REMOTE_NODE_CLASS_REQ, "rport supported_classes: \"Class N\" -> N", [](ctx& c) { return put_code<parse_class>(c, "rport/supported_classes"); }},
  {FCPH_SET_FC_PORT_WWN_REQ, "refused: no kernel counterpart", no_counterpart, true},
  {FCPH_GET_PORT_USR_TOPOLOGY_REQ, "not available on Linux", nullptr},
  {FCPH_SET_PORT_USR_TOPOLOGY_REQ, "refused: no kernel counterpart", no_counterpart, true},
  {FCPH_GET_RCV_DISCARD_REQ, "not available on Linux", nullptr},
  {FCPH_GET_REMOTE_NODE_PORTWWN_REQ, "rport port_name: n-th port of the remote node, by WWN, through any host", [](ctx& c) { if (!c.rport) return false; c.put_wwn(c.rport->port_wwn); return true; }},
  {FCPH_GET_REMOTE_NODE_FCADDR_REQ, "rport port_id (0x hex, 24 bits)", [](ctx& c) { return put_code<parse_port_id>(c, "rport/port_id"); }},
  {FCPH_GET_FC_ADDRESS_REQ, "fc_host/port_id (0x hex, 24 bits)", [](ctx& c) { return put_code<parse_port_id>(c, "fc_host/port_id"); }},
  {FCPH_GET_TX_DISCARDS_REQ, "not available on Linux", nullptr},
  {FCPH_GET_RX_DISCARDS_REQ, "statistics/dumped_frames, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/dumped_frames"); }},
  {FCPH_GET_INVALID_CRC_REQ, "statistics/invalid_crc_count, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/invalid_crc_count"); }},
  {FCPH_GET_BAD_CHARS_REQ, "statistics/invalid_tx_word_count, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/invalid_tx_word_count"); }},
  {FCPH_GET_LOSS_OF_SIGNAL_REQ, "statistics/loss_of_signal_count, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/loss_of_signal_count"); }},
  {FCPH_GET_LOSS_OF_SYNC_REQ, "statistics/loss_of_sync_count, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/loss_of_sync_count"); }},
  {FCPH_GET_LINK_FAILURES_REQ, "statistics/link_failure_count, low 32 bits", [](ctx& c) { return put_stat(c, "statistics/link_failure_count"); }},
  {FCPH_GET_TX_SEQS64_REQ, "not available on Linux (frames are counted, not sequences)", nullptr},
  {FCPH_GET_RX_SEQS64_REQ, "not available on Linux (frames are counted, not sequences)", nullptr},
  {FCPH_GET_TX_BYTES64_REQ, "statistics/tx_words x 4, 64 bits", [](ctx& c) { return put_stat(c, "statistics/tx_words", kBytesPerWord); }},
  {FCPH_GET_RX_BYTES64_REQ, "statistics/rx_words x 4, 64 bits", [](ctx& c) { return put_stat(c, "statistics/rx_words", kBytesPerWord); }},
  {FCPH_GET_TX_ERRORS64_REQ, "not available on Linux", nullptr},
  {FCPH_GET_RX_ERRORS64_REQ, "statistics/error_frames, 64 bits", [](ctx& c) { return put_stat(c, "statistics/error_frames"); }},
  {FCPH_GET_TX_DISCARDS64_REQ, "not available on Linux", nullptr},
  {FCPH_GET_RX_DISCARDS64_REQ, "statistics/dumped_frames, 64 bits", [](ctx& c) { return put_stat(c, "statistics/dumped_frames"); }},
  {FCPH_GET_INVALID_CRC64_REQ, "statistics/invalid_crc_count, 64 bits", [](ctx& c) { return put_stat(c, "statistics/invalid_crc_count"); }},
  {FCPH_GET_BAD_CHARS64_REQ, "statistics/invalid_tx_word_count, 64 bits", [](ctx& c) { return put_stat(c, "statistics/invalid_tx_word_count"); }},
  {FCPH_GET_LOSS_OF_SIGNAL64_REQ, "statistics/loss_of_signal_count, 64 bits", [](ctx& c) { return put_stat(c, "statistics/loss_of_signal_count"); }},
  {FCPH_GET_LOSS_OF_SYNC64_REQ, "statistics/loss_of_sync_count, 64 bits", [](ctx& c) { return put_stat(c, "statistics/loss_of_sync_count"); }},
  {FCPH_GET_LINK_FAILURES64_REQ, "statistics/link_failure_count, 64 bits", [](ctx& c) { return put_stat(c, "statistics/link_failure_count"); }},
  {FCPH_GET_TX_FRAMES64_REQ, "statistics/tx_frames, 64 bits", [](ctx& c) { return put_stat(c, "statistics/tx_frames"); }},
  {FCPH_GET_RX_FRAMES64_REQ, "statistics/rx_frames, 64 bits", [](ctx& c) { return put_stat(c, "statistics/rx_frames"); }},
  {FCPH_GET_TX_WORDS64_REQ, "statistics/tx_words, 64 bits", [](ctx& c) { return put_stat(c, "statistics/tx_words"); }},
  {FCPH_GET_RX_WORDS64_REQ, "statistics/rx_words, 64 bits", [](ctx& c) { return put_stat(c, "statistics/rx_words"); }},
  {FCPH_GET_ERROR_FRAMES64_REQ, "statistics/error_frames, 64 bits", [](ctx& c) { return put_stat(c, "statistics/error_frames"); }},
  {FCPH_GET_FCP_INPUT_MB64_REQ, "statistics/fcp_input_megabytes, 64 bits", [](ctx& c) { return put_stat(c, "statistics/fcp_input_megabytes"); }},
  {FCPH_GET_FCP_OUTPUT_MB64_REQ, "statistics/fcp_output_megabytes, 64 bits", [](ctx& c) { return put_stat(c, "statistics/fcp_output_megabytes"); }},
  {ZUL_GET_ADAPTER_COUNT, "the number of class/fc_host entries", nullptr},
  {ZUL_GET_ADAPTER_NAME, "ifc@BUS,SLOT from the PCI address the host hangs under (/FUNCTION when not 0, /vN for NPIV port N)", nullptr},
  {ZUL_GET_FCP_MANUAL_ID, "0: the kernel assigns SCSI target ids itself (fc_host/tgtid_bind_type), none is set by hand", [](ctx& c) { c.put_u32(0); return true; }},
  {ZUL_SET_FCP_MANUAL_ID, "refused: no kernel counterpart", no_counterpart, true},
  {ZUL_GET_REMNODE_TGT_ID, "rport scsi_target_id (-1: not a SCSI target)", [](ctx& c) { auto t = target_id(c); if (!t) return false; c.put_u32(uint32_t(*t)); return true; }},
  {ZUL_SET_REMNODE_TGT_ID, "refused: no kernel counterpart", no_counterpart, true},
  {ZUL_GET_REMNODE_BLOCKED, "rport port_state: Blocked -> 1, other -> 0", [](ctx& c) { auto b = blocked(c); if (!b) return false; c.put_u32(*b); return true; }},
  {ZUL_SET_REMNODE_BLOCKED, "refused: no kernel counterpart", no_counterpart, true},
  {HPD_HMK_ADAPTER_INFO, "port count 1; bus \"PCI\"; model: fc_host/model, scsi_host/modelname, scsi_host/model_name", nullptr},
  {HPD_HMK_DUPLEX_STATUS, "2 (full): a Fibre Channel link is always full duplex", [](ctx& c) { c.ans[fm_ans_field(c.row, FR_VALUE)->offset] = kFullDuplex; return true; }},
  {HPD_HMK_ADAPTER_PORTWWN, "fc_host/port_name (0x hex)", [](ctx& c) { return c.host && put_wwn_of(c, "fc_host/port_name"); }},
};
// clang-format on

// ---- ZUL_FCP: one FCP object of a node, remote node or LUN ----

enum fcp_of { FCP_OF_NODE, FCP_OF_REMOTE, FCP_OF_LUN, FCP_OF_NONE };

struct fcp_ctx {
  ctx& c;
  uint8_t* value;
  uint32_t type = 0, count = 0;

  void put_int(int32_t x) {
    std::memcpy(value, &x, 4);
    type = uint32_t(FCT_INT), count = 1;
  }
  void put_uint(uint32_t x) {
    std::memcpy(value, &x, 4);
    type = uint32_t(FCT_UINT), count = 1;
  }
  void put_text(const std::string& s) {
    const size_t room = sizeof(zul_msg::value) - 1;
    size_t n = s.size() < room ? s.size() : room;
    std::memcpy(value, s.data(), n);
    value[n] = 0;
    type = uint32_t(FCT_STRING), count = uint32_t(n);
  }
  void put_octets(const wwn_t& b) {
    std::memcpy(value, b.data(), b.size());
    type = uint32_t(FCT_OCTETS), count = uint32_t(b.size());
  }
};

using fcp_fn = bool (*)(fcp_ctx&);
struct fcp_row {
  uint32_t id;
  fcp_of of;
  const char* source;
  fcp_fn get;  // null: not provided on Linux
};

bool fcp_stat(fcp_ctx& f, std::string_view src) {
  auto v = stat64(f.c, src);
  if (!v) return false;
  f.put_uint(uint32_t(*v));
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Object 16: the first 8 inquiry bytes, then "vendor model rev" behind them.
bool lun_description(fcp_ctx& f) {
  std::string p = path_of(f.c, "lun/inquiry");
  std::string why;
  std::optional<std::string> inq = read_attr(p, &why);
  if (!inq || inq->size() < 8) {
    f.c.k.log.bad(p, inq ? "shorter than 8 bytes" : why);
    return false;
  }
  auto v = text(f.c, "lun/vendor"), m = text(f.c, "lun/model"), r = text(f.c, "lun/rev");
  if (!v || !m || !r) return false;
  wwn_t head;
  std::memcpy(head.data(), inq->data(), head.size());
  f.put_octets(head);
  fm_put_text(f.c.ans, fm_text(FR_VALUE, FM_ZUL_DESC_TEXT, sizeof(zul_msg) - FM_ZUL_DESC_TEXT),
              trimmed(*v) + " " + trimmed(*m) + " " + trimmed(*r));
  return true;
}

// clang-format off
const fcp_row fcp_rows[] = {
  {FCP_AUTO_ASSIGN_SCSI_ID, FCP_OF_NONE, "not available on Linux", nullptr},
  {FCP_NODE_NAME, FCP_OF_NODE, "fc_host/symbolic_name", [](fcp_ctx& f) { auto t = text(f.c, "fc_host/symbolic_name"); if (t) f.put_text(*t); return bool(t); }},
  {FCP_NODE_STATUS, FCP_OF_NODE, "fc_host/port_state, as written", [](fcp_ctx& f) { auto t = text(f.c, "fc_host/port_state"); if (t) f.put_text(*t); return bool(t); }},
  {FCP_CLASS_PREFERENCES, FCP_OF_NODE, "not available on Linux", nullptr},
  {FCP_SEND_OPERATIONS, FCP_OF_NODE, "statistics/fcp_output_requests, low 32 bits", [](fcp_ctx& f) { return fcp_stat(f, "statistics/fcp_output_requests"); }},
  {FCP_RECEIVE_OPERATIONS, FCP_OF_NODE, "statistics/fcp_input_requests, low 32 bits", [](fcp_ctx& f) { return fcp_stat(f, "statistics/fcp_input_requests"); }},
  {FCP_SEND_BYTES, FCP_OF_NODE, "not available on Linux (megabytes only)", nullptr},
  {FCP_RECEIVE_BYTES, FCP_OF_NODE, "not available on Linux (megabytes only)", nullptr},
  {FCP_SEND_ERRORS, FCP_OF_NODE, "not available on Linux", nullptr},
  {FCP_RECEIVE_ERRORS, FCP_OF_NODE, "not available on Linux", nullptr},
  {FCP_SEND_DISCARDS, FCP_OF_NODE, "not available on Linux", nullptr},
  {FCP_RECEIVE_DISCARDS, FCP_OF_NODE, "not available on Linux", nullptr},
  {FCP_SERVICE_CLASS, FCP_OF_REMOTE, "rport supported_classes: \"Class N\" -> N", [](fcp_ctx& f) { auto v = value(f.c, "rport/supported_classes", parse_class); if (v) f.put_int(int32_t(*v)); return bool(v); }},
  {FCP_TARGET_ID, FCP_OF_REMOTE, "rport scsi_target_id", [](fcp_ctx& f) { auto t = target_id(f.c); if (t) f.put_int(int32_t(*t)); return bool(t); }},
  {FCP_TARGET_BLOCKING, FCP_OF_REMOTE, "rport port_state: Blocked -> 1, other -> 0", [](fcp_ctx& f) { auto b = blocked(f.c); if (b) f.put_int(int32_t(*b)); return bool(b); }},
  {FCP_DESCRIPTION, FCP_OF_LUN, "scsi_device inquiry (first 8 bytes), then vendor, model, rev", lun_description},
  {FCP_NUMBER_OF_LUNS, FCP_OF_REMOTE, "the scsi_device entries H:C:T:* of the remote port's target", [](fcp_ctx& f) { f.put_int(f.c.rport ? int32_t(f.c.rport->luns.size()) : 0); return true; }},
  {FCP_SCSI_TYPE, FCP_OF_REMOTE, "scsi_device type of the target's first LUN", [](fcp_ctx& f) { if (!f.c.rport || f.c.rport->luns.empty()) return false; f.c.lun = &f.c.rport->luns[0]; auto t = value(f.c, "lun/type", parse_dec64); if (t) f.put_int(int32_t(*t)); return bool(t); }},
  {FCP_SCSI_II_NUMBER, FCP_OF_LUN, "L of H:C:T:L", [](fcp_ctx& f) { if (f.c.lun->addr.lun > INT32_MAX) return false; f.put_int(int32_t(f.c.lun->addr.lun)); return true; }},
  {FCP_SCSI_III_ADDRESS, FCP_OF_LUN, "L of H:C:T:L as the 8-byte SCSI LUN (int_to_scsilun)", [](fcp_ctx& f) { f.put_octets(scsilun_bytes(f.c.lun->addr.lun)); return true; }},
};
// clang-format on

const kfc_remote_node* find_rnode(const kfc_host* h, const wwn_t& w) {
  if (!h) return nullptr;
  for (const kfc_remote_node& n : h->nodes)
    if (n.wwn == w) return &n;
  return nullptr;
}

// The remote port of a remote node that leads to its SCSI target (the first with LUNs).
const kfc_rport* target_port(const kfc_host* h, const kfc_remote_node* n) {
  if (!h || !n || n->rports.empty()) return nullptr;
  for (size_t i : n->rports)
    if (!h->rports[i].luns.empty()) return &h->rports[i];
  return &h->rports[n->rports[0]];
}

void resolve_keys(ctx& c) {
  const kfc_tree& t = c.k.tree;
  if (c.rf(FR_PORT_WWN) && !c.rf(FR_REMOTE_WWN)) c.host = t.host_by_port(c.key_wwn(FR_PORT_WWN));
  if (c.rf(FR_NODE_WWN)) c.host = t.host_by_node(c.key_wwn(FR_NODE_WWN));
  if (c.rf(FR_NODE_INDEX)) {
    uint32_t n = c.key_u32(FR_NODE_INDEX);
    if (n < t.hosts.size()) c.host = &t.hosts[n];
  }
  if (c.rf(FR_REMOTE_INDEX) && c.host) {
    uint32_t r = c.key_u32(FR_REMOTE_INDEX);
    if (r < c.host->nodes.size()) c.rnode = &c.host->nodes[r];
  }
  if (c.rf(FR_REMOTE_WWN)) {
    wwn_t rw = c.key_wwn(FR_REMOTE_WWN);
    if (c.host) {
      c.rnode = find_rnode(c.host, rw);
      c.rport = target_port(c.host, c.rnode);
      return;
    }
    // Keyed by the remote node alone: the same node (a storage array) may be seen through
    // several hosts, so its ports are those of every host.
    c.rports = t.remote_ports(rw);
    if (c.rf(FR_PORT_WWN)) {
      wwn_t pw = c.key_wwn(FR_PORT_WWN);
      for (const kfc_rport* r : c.rports)
        if (r->port_wwn == pw) c.rport = r;
    } else if (c.rf(FR_PORT_INDEX)) {
      uint32_t p = c.key_u32(FR_PORT_INDEX);
      if (p < c.rports.size()) c.rport = c.rports[p];
    } else if (!c.rports.empty()) {
      c.rport = c.rports[0];
    }
  }
}

kfc_outcome answer_fcp(ctx& c) {
  zul_msg rq;
  std::memcpy(&rq, c.rq, sizeof(rq));
  zul_msg* a = reinterpret_cast<zul_msg*>(c.ans);
  bool set = rq.obj_id & FM_SET_BIT;
  uint32_t id = rq.obj_id & ~FM_SET_BIT;
  const fcp_row* row = nullptr;
  for (const fcp_row& r : fcp_rows)
    if (r.id == id) row = &r;
  wwn_t nw, rw;
  std::memcpy(nw.data(), rq.node_wwn, nw.size());
  std::memcpy(rw.data(), rq.remote_node_wwn, rw.size());
  c.host = c.k.tree.host_by_node(nw);
  c.rnode = find_rnode(c.host, rw);
  c.rport = target_port(c.host, c.rnode);
  if (c.rport && rq.index < c.rport->luns.size()) c.lun = &c.rport->luns[rq.index];
  a->obj_id = rq.obj_id;
  a->req_id = rq.req_id;
  if (set) {
    // No FCP object has a kernel counterpart to set.
    std::memset(c.ans + FM_ZUL_SET_TEXT, 0, sizeof(zul_msg) - FM_ZUL_SET_TEXT);
    a->obj_id = rq.obj_id;
    a->req_id = rq.req_id;
    a->status = iFail;
    c.why = c.k.allow_sets ? "no kernel counterpart" : "sets are off (--allow-sets)";
    return kfc_outcome::set_refused;
  }
  fcp_ctx f{c, a->value};
  bool present = row && row->get &&
                 (row->of == FCP_OF_NODE ? c.host != nullptr
                  : row->of == FCP_OF_REMOTE ? c.rnode != nullptr
                  : row->of == FCP_OF_LUN ? c.lun != nullptr
                                          : false);
  bool ok = present && row->get(f);
  a->obj_type = ok ? f.type : 0;
  a->obj_type_cnt = ok ? f.count : 0;
  a->status = ok ? iSuccess : iFail;
  return kfc_outcome::answered;
}

}  // namespace

kfc_outcome answer_request(const kfc_context& k, const kfc_request& rq, kfc_reply* out) {
  const fm_msg_def* def = fm_find(rq.msg_num);
  if (!def || def->request != rq.msg_num) {
    out->why = "unknown message number";
    return kfc_outcome::no_component;
  }
  const kfc_host* adapter = nullptr;
  switch (def->dest_kind) {
    case FM_DEST_FIXED:
      if (def->family == FM_ZUL ? !fm_is_sif_dest(rq.dst) : rq.dst != def->dest) {
        out->why = "not served by " + rq.dst;
        return kfc_outcome::no_component;
      }
      break;
    case FM_DEST_SIF_N:
      if (!fm_is_sif_dest(rq.dst)) {
        out->why = "not served by " + rq.dst;
        return kfc_outcome::no_component;
      }
      break;
    case FM_DEST_ADAPTER:
      adapter = k.tree.host_by_name(rq.dst);
      if (!adapter) {
        out->why = "no adapter named " + rq.dst;
        return kfc_outcome::no_component;
      }
      break;
    case FM_DEST_NONE:
      out->why = "not a request";
      return kfc_outcome::no_component;
  }
  std::vector<uint8_t> data(def->size, 0);
  std::memcpy(data.data(), rq.data, rq.len < data.size() ? rq.len : data.size());
  out->msg_num = def->answer;
  out->data = data;  // bytes the answer does not name keep the request's
  ctx c{{*def, data.data(), out->data.data()}, k};
  c.host = adapter;

  if (def->family == FM_FCP) {
    kfc_outcome o = answer_fcp(c);
    out->why = c.why;
    return o;
  }
  switch (rq.msg_num) {
    case ZUL_GET_ADAPTER_COUNT:
      c.put_u32(uint32_t(k.tree.hosts.size()));
      fm_put_u32(c.ans, *fm_ans_field(*def, FR_STATUS), iSuccess);
      return kfc_outcome::answered;
    case ZUL_GET_ADAPTER_NAME: {
      uint32_t n = c.key_u32(FR_ADAPTER_INDEX);
      bool ok = n < k.tree.hosts.size();
      c.put_text(ok ? k.tree.hosts[n].name : std::string());
      fm_put_u32(c.ans, *fm_ans_field(*def, FR_STATUS), ok ? iSuccess : iFail);
      return kfc_outcome::answered;
    }
    case HPD_HMK_ADAPTER_INFO: {
      uint32_t item = fm_get_u32(c.rq, *fm_req_field(*def, FR_ITEM));
      std::optional<std::string> model =
          first_text(c, {"fc_host/model", "scsi_host/modelname", "scsi_host/model_name"});
      bool on_pci = adapter->name.find('@') != std::string::npos;
      if ((item == 3 && !model) || (item == 2 && !on_pci)) return kfc_outcome::not_supported;
      fm_put_u32(c.ans, *fm_ans_field(*def, FR_ITEM_ECHO), item);
      fm_put_u32(c.ans, *fm_ans_field(*def, FR_PORT_COUNT), 1);
      fm_put_text(c.ans, *fm_ans_field(*def, FR_BUS_NAME), on_pci ? "PCI" : "");
      fm_put_text(c.ans, *fm_ans_field(*def, FR_MODEL), model.value_or(""));
      return kfc_outcome::answered;
    }
  }
  for (const kfc_row& r : kfc_rows) {
    if (r.request != rq.msg_num) continue;
    resolve_keys(c);
    bool ok = r.answer && r.answer(c);
    out->why = c.why;
    if (def->family != FM_FCPH) {
      if (r.set && !ok) return kfc_outcome::set_refused;
      return ok ? kfc_outcome::answered : kfc_outcome::not_supported;
    }
    // The port and node layer says in its status word that it has no value (or did not
    // carry out the set).
    fm_put_u32(c.ans, FM_FCPH_CODE, def->answer);
    if (!ok) {
      if (const fm_field* vf = fm_ans_field(*def, FR_VALUE)) std::memset(c.ans + vf->offset, 0, vf->size);
      fm_put_u32(c.ans, FM_FCPH_STATUS, iFail);
    }
    return r.set && !ok ? kfc_outcome::set_refused : kfc_outcome::answered;
  }
  return kfc_outcome::not_supported;
}

std::vector<kfc_source> mapping_rows() {
  std::vector<kfc_source> rows;
  for (const kfc_row& r : kfc_rows) rows.push_back({fm_name(r.request), r.source});
  for (const fcp_row& r : fcp_rows) rows.push_back({fm_fcp_object_name(r.id), r.source});
  return rows;
}

}  // namespace kavfcd
