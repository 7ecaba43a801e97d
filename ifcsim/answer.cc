// The driver's components as ifcsim plays them: the FCPH layer, the ZUL agent requests, the
// FCP objects and the adapters' own components. Each request is answered from the topology
// in the catalogue's layout, one table row per request (and per FCP object); sets change
// the topology, so that later gets see the new value.
#include "ifcsim/answer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "drvside/exchange.h"
#include "fcmsg/fcmsg.h"
#include "fcmsg/wire.h"

namespace ifcsim {
namespace {

// What a request's keys name in the topology (null where absent or unknown).
struct sim_ctx : drvside::drv_exchange {
  sim_topology& t;
  double secs;
  sim_adapter* adapter = nullptr;
  sim_port* port = nullptr;
  sim_node* node = nullptr;
  sim_remote_node* remote = nullptr;
  sim_remote_port* rport = nullptr;
};

sim_port* find_port(sim_topology& t, const wwn_t& w, sim_adapter** ad = nullptr) {
  for (sim_adapter& a : t.adapters)
    if (a.port.wwn == w) {
      if (ad) *ad = &a;
      return &a.port;
    }
  return nullptr;
}
sim_node* find_node(sim_topology& t, const wwn_t& w) {
  for (sim_adapter& a : t.adapters)
    if (a.node.wwn == w) return &a.node;
  return nullptr;
}
sim_remote_node* find_remote(sim_topology& t, const wwn_t& w) {
  for (sim_adapter& a : t.adapters)
    for (sim_remote_node& r : a.node.remote_nodes)
      if (r.wwn == w) return &r;
  return nullptr;
}
sim_remote_node* find_remote_in(sim_node* n, const wwn_t& w) {
  if (!n) return nullptr;
  for (sim_remote_node& r : n->remote_nodes)
    if (r.wwn == w) return &r;
  return nullptr;
}
sim_adapter* find_adapter(sim_topology& t, const std::string& name) {
  for (sim_adapter& a : t.adapters)
    if (a.name == name) return &a;
  return nullptr;
}

// Unknown keys answer zeros: the FCPH answers have no status word.
uint32_t cnt(const sim_ctx& c, sim_counter sim_port::*m) {
  return c.port ? (c.port->*m).at(c.secs) : 0;
}
uint32_t ncnt(const sim_ctx& c, sim_counter sim_node::*m) {
  return c.node ? (c.node->*m).at(c.secs) : 0;
}
uint32_t pval(const sim_ctx& c, uint32_t sim_port::*m) {
  return c.port ? c.port->*m : 0;
}
std::string ptext(const sim_ctx& c, std::string sim_port::*m) {
  return c.port ? c.port->*m : std::string();
}

using fcph_fn = void (*)(sim_ctx&);

struct fcph_row {
  uint32_t request;
  fcph_fn answer;
};

// One row per FCPH request of the catalogue, in its order.
// clang-format off
const fcph_row fcph_rows[] = {
  {FCPH_GET_PORT_SPEED_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::speed)); }},
  {FCPH_GET_PORT_STATE_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::state)); }},
  {FCPH_SET_PORT_STATE_REQ, [](sim_ctx& c) { if (c.port) c.port->state = c.key_u32(FR_NEW_VALUE); }},
  {FCPH_GET_PORT_VENDOR_REQ, [](sim_ctx& c) { c.put_text(ptext(c, &sim_port::vendor)); }},
  {FCPH_GET_PORT_REVISION_REQ, [](sim_ctx& c) { c.put_text(ptext(c, &sim_port::revision)); }},
  {FCPH_GET_PORT_SERIAL_NUMBER_REQ, [](sim_ctx& c) { c.put_text(ptext(c, &sim_port::serial_number)); }},
  {FCPH_GET_PORT_DESCRIPTION_REQ, [](sim_ctx& c) { c.put_text(ptext(c, &sim_port::description)); }},
  {FCPH_GET_PORT_VERSION_REQ, [](sim_ctx& c) { c.put_text(ptext(c, &sim_port::version)); }},
  {FCPH_GET_PORT_TOPOLOGY_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::topology)); }},
  {FCPH_GET_FACTORY_PORT_WWN_REQ, [](sim_ctx& c) { c.put_wwn(c.port ? c.port->factory_wwn : wwn_t{}); }},
  {FCPH_GET_SUPPORTED_CLASSES_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::classes)); }},
  {FCPH_GET_TX_SEQS_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::tx_seqs)); }},
  {FCPH_GET_RX_SEQS_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::rx_seqs)); }},
  {FCPH_GET_TX_BYTES_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::tx_bytes)); }},
  {FCPH_GET_RX_BYTES_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::rx_bytes)); }},
  {FCPH_GET_TX_ERRORS_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::tx_errors)); }},
  {FCPH_GET_RX_ERRORS_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::rx_errors)); }},
  {FCPH_GET_PHYS_TYPE_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::phys_type)); }},
  {FCPH_GET_CONNECTOR_TYPE_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::connector_type)); }},
  {FCPH_GET_LINK_STATE_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::link_state)); }},
  {FCPH_GET_LINK_TRANSITIONS_REQ, [](sim_ctx& c) { c.put_u32(cnt(c, &sim_port::link_transitions)); }},
  {FCPH_GET_LOCAL_NODES_COUNT_REQ, [](sim_ctx& c) { c.put_u32(uint32_t(c.t.adapters.size())); }},
  {FCPH_GET_NODE_WWN_REQ, [](sim_ctx& c) { uint32_t n = c.key_u32(FR_NODE_INDEX); c.put_wwn(n < c.t.adapters.size() ? c.t.adapters[n].node.wwn : wwn_t{}); }},
  {FCPH_SET_NODE_WWN_REQ, [](sim_ctx& c) { if (c.node) c.node->wwn = c.key_wwn(FR_NEW_WWN); }},
  {FCPH_GET_NODE_PORT_CT_REQ, [](sim_ctx& c) { c.put_u32(c.node ? 1 : 0); }},
  {FCPH_GET_REMOTE_NODE_CT_REQ, [](sim_ctx& c) { c.put_u32(c.node ? uint32_t(c.node->remote_nodes.size()) : 0); }},
  {FCPH_GET_SEND_OPS_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::send_ops)); }},
  {FCPH_GET_RCV_OPS_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::rcv_ops)); }},
  {FCPH_GET_SEND_BYTES_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::send_bytes)); }},
  {FCPH_GET_RCV_BYTES_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::rcv_bytes)); }},
  {FCPH_GET_SEND_ERRORS_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::send_errors)); }},
  {FCPH_GET_RCV_ERRORS_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::rcv_errors)); }},
  {FCPH_GET_SEND_DISCARD_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::send_discard)); }},
  {FCPH_GET_PORTWWN_REQ, [](sim_ctx& c) { c.put_wwn(c.adapter && c.key_u32(FR_PORT_INDEX) == 0 ? c.adapter->port.wwn : wwn_t{}); }},
  {FCPH_GET_REMOTE_NODE_WWN_REQ, [](sim_ctx& c) { uint32_t r = c.key_u32(FR_REMOTE_INDEX); c.put_wwn(c.node && r < c.node->remote_nodes.size() ? c.node->remote_nodes[r].wwn : wwn_t{}); }},
  {FCPH_GET_REMOTE_NODE_PC_REQ, [](sim_ctx& c) { c.put_u32(c.remote ? uint32_t(c.remote->ports.size()) : 0); }},
  {FCPH_GET_REMOTE_NODE_TYPE_REQ, [](sim_ctx& c) { c.put_u32(c.remote ? c.remote->type : 0); }},
  {FCPH_GET_REMOTE_NODE_CLASS_REQ, [](sim_ctx& c) { c.put_u32(c.remote ? c.remote->class_num : 0); }},
  {FCPH_SET_FC_PORT_WWN_REQ, [](sim_ctx& c) { if (c.port) c.port->wwn = c.key_wwn(FR_NEW_WWN); }},
  {FCPH_GET_PORT_USR_TOPOLOGY_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::usr_topology)); }},
  {FCPH_SET_PORT_USR_TOPOLOGY_REQ, [](sim_ctx& c) { if (c.port) c.port->usr_topology = c.key_u32(FR_NEW_VALUE); }},
  {FCPH_GET_RCV_DISCARD_REQ, [](sim_ctx& c) { c.put_u32(ncnt(c, &sim_node::rcv_discard)); }},
  {FCPH_GET_REMOTE_NODE_PORTWWN_REQ, [](sim_ctx& c) { uint32_t p = c.key_u32(FR_PORT_INDEX); c.put_wwn(c.remote && p < c.remote->ports.size() ? c.remote->ports[p].wwn : wwn_t{}); }},
  {FCPH_GET_REMOTE_NODE_FCADDR_REQ, [](sim_ctx& c) { c.put_u32(c.rport ? c.rport->fc_address : 0); }},
  {FCPH_GET_FC_ADDRESS_REQ, [](sim_ctx& c) { c.put_u32(pval(c, &sim_port::fc_address)); }},
};
// clang-format on

// The port layer's extension: one row per counter message, the 32-bit and the 64-bit form of
// a counter answering from the same topology counter (a u32 field keeps its low 32 bits).
struct fcph_counter_row {
  uint32_t request;
  sim_counter sim_port::*counter;
};

// clang-format off
const fcph_counter_row fcph_counter_rows[] = {
  {FCPH_GET_TX_DISCARDS_REQ,      &sim_port::tx_discards},
  {FCPH_GET_RX_DISCARDS_REQ,      &sim_port::rx_discards},
  {FCPH_GET_INVALID_CRC_REQ,      &sim_port::invalid_crc},
  {FCPH_GET_BAD_CHARS_REQ,        &sim_port::bad_chars},
  {FCPH_GET_LOSS_OF_SIGNAL_REQ,   &sim_port::loss_of_signal},
  {FCPH_GET_LOSS_OF_SYNC_REQ,     &sim_port::loss_of_sync},
  {FCPH_GET_LINK_FAILURES_REQ,    &sim_port::link_failures},
  {FCPH_GET_TX_SEQS64_REQ,        &sim_port::tx_seqs},
  {FCPH_GET_RX_SEQS64_REQ,        &sim_port::rx_seqs},
  {FCPH_GET_TX_BYTES64_REQ,       &sim_port::tx_bytes},
  {FCPH_GET_RX_BYTES64_REQ,       &sim_port::rx_bytes},
  {FCPH_GET_TX_ERRORS64_REQ,      &sim_port::tx_errors},
  {FCPH_GET_RX_ERRORS64_REQ,      &sim_port::rx_errors},
  {FCPH_GET_TX_DISCARDS64_REQ,    &sim_port::tx_discards},
  {FCPH_GET_RX_DISCARDS64_REQ,    &sim_port::rx_discards},
  {FCPH_GET_INVALID_CRC64_REQ,    &sim_port::invalid_crc},
  {FCPH_GET_BAD_CHARS64_REQ,      &sim_port::bad_chars},
  {FCPH_GET_LOSS_OF_SIGNAL64_REQ, &sim_port::loss_of_signal},
  {FCPH_GET_LOSS_OF_SYNC64_REQ,   &sim_port::loss_of_sync},
  {FCPH_GET_LINK_FAILURES64_REQ,  &sim_port::link_failures},
  {FCPH_GET_TX_FRAMES64_REQ,      &sim_port::tx_frames},
  {FCPH_GET_RX_FRAMES64_REQ,      &sim_port::rx_frames},
  {FCPH_GET_TX_WORDS64_REQ,       &sim_port::tx_words},
  {FCPH_GET_RX_WORDS64_REQ,       &sim_port::rx_words},
  {FCPH_GET_ERROR_FRAMES64_REQ,   &sim_port::error_frames},
  {FCPH_GET_FCP_INPUT_MB64_REQ,   &sim_port::fcp_input_mb},
  {FCPH_GET_FCP_OUTPUT_MB64_REQ,  &sim_port::fcp_output_mb},
};
// clang-format on

// Resolves the keys a request carries into the topology.
void resolve_keys(sim_ctx& c) {
  if (c.rf(FR_PORT_WWN) && !c.rf(FR_REMOTE_WWN))
    c.port = find_port(c.t, c.key_wwn(FR_PORT_WWN), &c.adapter);
  if (c.rf(FR_NODE_WWN)) {
    c.node = find_node(c.t, c.key_wwn(FR_NODE_WWN));
    for (sim_adapter& a : c.t.adapters)
      if (&a.node == c.node) c.adapter = &a;
  }
  if (c.rf(FR_REMOTE_WWN)) {
    c.remote = c.node ? find_remote_in(c.node, c.key_wwn(FR_REMOTE_WWN)) : nullptr;
    if (!c.remote) c.remote = find_remote(c.t, c.key_wwn(FR_REMOTE_WWN));
    if (c.remote && c.rf(FR_PORT_WWN)) {
      wwn_t pw = c.key_wwn(FR_PORT_WWN);
      for (sim_remote_port& p : c.remote->ports)
        if (p.wwn == pw) c.rport = &p;
    }
  }
}

// An unknown port, or a port without the extension, does not keep the counter.
void answer_fcph_counter(sim_ctx& c, const fcph_counter_row& r) {
  resolve_keys(c);
  bool kept = c.port && c.port->extended_counters;
  if (!kept) fm_put_u32(c.ans, FM_FCPH_STATUS, iFail);
  fm_put_count(c.ans, *fm_ans_field(c.row, FR_VALUE), kept ? (c.port->*r.counter).at64(c.secs) : 0);
  fm_put_u32(c.ans, FM_FCPH_CODE, c.row.answer);
}

bool answer_fcph(sim_ctx& c) {
  for (const fcph_counter_row& r : fcph_counter_rows)
    if (r.request == c.row.request) {
      answer_fcph_counter(c, r);
      return true;
    }
  for (const fcph_row& r : fcph_rows)
    if (r.request == c.row.request) {
      resolve_keys(c);
      r.answer(c);
      fm_put_u32(c.ans, FM_FCPH_CODE, c.row.answer);
      return true;
    }
  return false;
}

void answer_zul(sim_ctx& c) {
  resolve_keys(c);
  switch (c.row.request) {
    case ZUL_GET_ADAPTER_COUNT:
      c.put_u32(uint32_t(c.t.adapters.size()));
      fm_put_u32(c.ans, *fm_ans_field(c.row, FR_STATUS), iSuccess);
      break;
    case ZUL_GET_ADAPTER_NAME: {
      uint32_t n = c.key_u32(FR_ADAPTER_INDEX);
      bool ok = n < c.t.adapters.size();
      c.put_text(ok ? c.t.adapters[n].name : std::string());
      fm_put_u32(c.ans, *fm_ans_field(c.row, FR_STATUS), ok ? iSuccess : iFail);
      break;
    }
    case ZUL_GET_FCP_MANUAL_ID:
      c.put_u32(c.t.fcp_manual_id);
      break;
    case ZUL_SET_FCP_MANUAL_ID:
      c.t.fcp_manual_id = c.key_u32(FR_NEW_VALUE);
      break;
    // An unknown remote node has no target id: -1.
    case ZUL_GET_REMNODE_TGT_ID:
      c.put_u32(c.remote ? uint32_t(c.remote->target_id) : 0xFFFFFFFFu);
      break;
    case ZUL_SET_REMNODE_TGT_ID:
      if (c.remote) c.remote->target_id = int32_t(c.key_u32(FR_NEW_VALUE));
      break;
    case ZUL_GET_REMNODE_BLOCKED:
      c.put_u32(c.remote ? c.remote->blocked : 0);
      break;
    case ZUL_SET_REMNODE_BLOCKED:
      if (c.remote) c.remote->blocked = c.key_u32(FR_NEW_VALUE) ? 1 : 0;
      break;
  }
}

void answer_hpd(sim_ctx& c, sim_adapter& a) {
  switch (c.row.request) {
    case HPD_HMK_ADAPTER_INFO:
      // Every item is filled; the echoed item tells the agent which to read.
      fm_put_u32(c.ans, *fm_ans_field(c.row, FR_ITEM_ECHO),
                 fm_get_u32(c.rq, *fm_req_field(c.row, FR_ITEM)));
      fm_put_u32(c.ans, *fm_ans_field(c.row, FR_PORT_COUNT), 1);
      fm_put_text(c.ans, *fm_ans_field(c.row, FR_BUS_NAME), a.bus_name);
      fm_put_text(c.ans, *fm_ans_field(c.row, FR_MODEL), a.model);
      break;
    case HPD_HMK_DUPLEX_STATUS:
      c.ans[fm_ans_field(c.row, FR_VALUE)->offset] = uint8_t(a.duplex);
      break;
    case HPD_HMK_ADAPTER_PORTWWN:
      c.put_wwn(a.port.wwn);
      break;
  }
}

// ZUL_FCP: one FCP object of a node, remote node or LUN, read or set through its row.
// What an object is kept in; an answer for a key that names nothing there fails.
enum fcp_of { FCP_OF_DRIVER, FCP_OF_NODE, FCP_OF_REMOTE, FCP_OF_LUN };

struct fcp_ctx {
  sim_topology& t;
  double secs;
  uint8_t* ans;  // the answer's data area (a zul_msg)
  sim_node* node;
  sim_remote_node* remote;
  sim_lun* lun;
  uint32_t type = 0, count = 0;  // of the value written

  uint8_t* value() const { return reinterpret_cast<zul_msg*>(ans)->value; }
  bool has(fcp_of of) const {
    switch (of) {
      case FCP_OF_DRIVER:
        return true;
      case FCP_OF_NODE:
        return node;
      case FCP_OF_REMOTE:
        return remote;
      case FCP_OF_LUN:
        return lun;
    }
    return false;
  }
  void put_uint(uint32_t x, int32_t value_type) {
    std::memcpy(value(), &x, 4);
    type = uint32_t(value_type);
    count = 1;
  }
  void put_int(int32_t x) { put_uint(uint32_t(x), FCT_INT); }
  void put_text(const std::string& s) {
    const size_t room = sizeof(zul_msg::value) - 1;
    size_t n = s.size() < room ? s.size() : room;
    std::memcpy(value(), s.data(), n);
    value()[n] = 0;
    type = FCT_STRING;
    count = uint32_t(n);
  }
  void put_octets(const wwn_t& b) {
    std::memcpy(value(), b.data(), b.size());
    type = FCT_OCTETS;
    count = uint32_t(b.size());
  }
};

using fcp_get_fn = void (*)(fcp_ctx&);
using fcp_set_fn = void (*)(fcp_ctx&, const char* text);

struct fcp_row {
  fm_fcp_id id;
  fcp_of of;
  fcp_get_fn get;
  fcp_set_fn set;  // null: the object is read-only
};

template <sim_counter sim_node::*M>
void node_counter(fcp_ctx& f) {
  f.put_uint((f.node->*M).at(f.secs), FCT_UINT);
}

// Object 16: the 8 inquiry bytes, then the inquiry text behind them.
void lun_description(fcp_ctx& f) {
  f.put_octets(f.lun->octets);
  fm_put_text(f.ans, fm_text(FR_VALUE, FM_ZUL_DESC_TEXT, sizeof(zul_msg) - FM_ZUL_DESC_TEXT),
              f.lun->description);
}

// One row per FCP object id, in id order.
// clang-format off
const fcp_row fcp_rows[] = {
  {FCP_AUTO_ASSIGN_SCSI_ID, FCP_OF_DRIVER, [](fcp_ctx& f) { f.put_int(int32_t(f.t.fcp_manual_id)); }, nullptr},
  {FCP_NODE_NAME, FCP_OF_NODE, [](fcp_ctx& f) { f.put_text(f.node->name); }, nullptr},
  {FCP_NODE_STATUS, FCP_OF_NODE, [](fcp_ctx& f) { f.put_text(f.node->status); }, nullptr},
  {FCP_CLASS_PREFERENCES, FCP_OF_NODE, [](fcp_ctx& f) { f.put_text(f.node->class_prefs); }, [](fcp_ctx& f, const char* text) { f.node->class_prefs = std::string(text).substr(0, 6); }},
  {FCP_SEND_OPERATIONS, FCP_OF_NODE, node_counter<&sim_node::send_ops>, nullptr},
  {FCP_RECEIVE_OPERATIONS, FCP_OF_NODE, node_counter<&sim_node::rcv_ops>, nullptr},
  {FCP_SEND_BYTES, FCP_OF_NODE, node_counter<&sim_node::send_bytes>, nullptr},
  {FCP_RECEIVE_BYTES, FCP_OF_NODE, node_counter<&sim_node::rcv_bytes>, nullptr},
  {FCP_SEND_ERRORS, FCP_OF_NODE, node_counter<&sim_node::send_errors>, nullptr},
  {FCP_RECEIVE_ERRORS, FCP_OF_NODE, node_counter<&sim_node::rcv_errors>, nullptr},
  {FCP_SEND_DISCARDS, FCP_OF_NODE, node_counter<&sim_node::send_discard>, nullptr},
  {FCP_RECEIVE_DISCARDS, FCP_OF_NODE, node_counter<&sim_node::rcv_discard>, nullptr},
  {FCP_SERVICE_CLASS, FCP_OF_REMOTE, [](fcp_ctx& f) { f.put_int(f.remote->service_class); }, [](fcp_ctx& f, const char* text) { f.remote->service_class = int32_t(std::strtol(text, nullptr, 10)); }},
  {FCP_TARGET_ID, FCP_OF_REMOTE, [](fcp_ctx& f) { f.put_int(f.remote->target_id); }, nullptr},
  {FCP_TARGET_BLOCKING, FCP_OF_REMOTE, [](fcp_ctx& f) { f.put_int(int32_t(f.remote->blocked)); }, nullptr},
  {FCP_DESCRIPTION, FCP_OF_LUN, lun_description, nullptr},
  {FCP_NUMBER_OF_LUNS, FCP_OF_REMOTE, [](fcp_ctx& f) { f.put_int(int32_t(f.remote->luns.size())); }, nullptr},
  {FCP_SCSI_TYPE, FCP_OF_REMOTE, [](fcp_ctx& f) { f.put_int(f.remote->scsi_type); }, nullptr},
  {FCP_SCSI_II_NUMBER, FCP_OF_LUN, [](fcp_ctx& f) { f.put_int(int32_t(f.lun->scsi2)); }, nullptr},
  {FCP_SCSI_III_ADDRESS, FCP_OF_LUN, [](fcp_ctx& f) { f.put_octets(f.lun->scsi3); }, nullptr},
};
// clang-format on

const fcp_row* find_fcp_row(uint32_t id) {
  for (const fcp_row& r : fcp_rows)
    if (r.id == id) return &r;
  return nullptr;
}

void answer_fcp(sim_ctx& c, uint32_t fault_status) {
  zul_msg rq;
  std::memcpy(&rq, c.rq, sizeof(rq));
  zul_msg* a = reinterpret_cast<zul_msg*>(c.ans);
  bool set = rq.obj_id & FM_SET_BIT;
  const fcp_row* row = find_fcp_row(rq.obj_id & ~FM_SET_BIT);
  wwn_t nw, rw;
  std::memcpy(nw.data(), rq.node_wwn, nw.size());
  std::memcpy(rw.data(), rq.remote_node_wwn, rw.size());
  sim_node* node = find_node(c.t, nw);
  sim_remote_node* remote = find_remote_in(node, rw);
  sim_lun* lun = remote && rq.index < remote->luns.size() ? &remote->luns[rq.index] : nullptr;
  fcp_ctx f{c.t, c.secs, c.ans, node, remote, lun};

  uint32_t status = iFail;
  if (set) {
    // The new value is a text from offset 4 on; the answer words stand where it was.
    char text[sizeof(zul_msg) - FM_ZUL_SET_TEXT + 1];
    std::memcpy(text, c.rq + FM_ZUL_SET_TEXT, sizeof(zul_msg) - FM_ZUL_SET_TEXT);
    text[sizeof(text) - 1] = 0;
    if (row && row->set && f.has(row->of)) {
      row->set(f, text);
      status = iSuccess;
    }
    std::memset(c.ans + FM_ZUL_SET_TEXT, 0, sizeof(zul_msg) - FM_ZUL_SET_TEXT);
  } else {
    if (row && f.has(row->of)) {
      row->get(f);
      status = iSuccess;
    }
    a->obj_type = f.type;
    a->obj_type_cnt = f.count;
  }
  a->obj_id = rq.obj_id;
  a->req_id = rq.req_id;
  a->status = fault_status ? fault_status : status;
}

}  // namespace

bool answer_request(sim_topology& t, double seconds, const std::string& dst, uint32_t msg_num,
                    const uint8_t* data, size_t len, uint32_t fcp_status, sim_answer* out,
                    std::string* why) {
  const fm_msg_def* row = fm_find(msg_num);
  if (!row || row->request != msg_num) {
    *why = "unknown message number";
    return false;
  }
  sim_adapter* adapter = nullptr;
  switch (row->dest_kind) {
    case FM_DEST_FIXED:
      if (row->family == FM_ZUL ? !fm_is_sif_dest(dst) : dst != row->dest) {
        *why = "not served by " + dst;
        return false;
      }
      break;
    case FM_DEST_SIF_N:
      if (!fm_is_sif_dest(dst)) {
        *why = "not served by " + dst;
        return false;
      }
      break;
    case FM_DEST_ADAPTER:
      adapter = find_adapter(t, dst);
      if (!adapter) {
        *why = "no adapter named " + dst;
        return false;
      }
      break;
    case FM_DEST_NONE:
      *why = "not a request";
      return false;
  }
  // The request data as the component reads it: the catalogue size, zero-padded.
  std::vector<uint8_t> rq(row->size, 0);
  std::memcpy(rq.data(), data, len < rq.size() ? len : rq.size());
  out->msg_num = row->answer;
  out->data = rq;  // bytes the answer does not name keep the request's
  sim_ctx c{{*row, rq.data(), out->data.data()}, t, seconds};
  switch (row->family) {
    case FM_FCPH:
      return answer_fcph(c);
    case FM_ZUL:
      answer_zul(c);
      return true;
    case FM_FCP:
      answer_fcp(c, fcp_status);
      return true;
    case FM_HPD:
      answer_hpd(c, *adapter);
      return true;
    case FM_EVENT:
      break;
  }
  *why = "not a request";
  return false;
}

void strip_echo(sim_answer* a) {
  const fm_msg_def* row = fm_find(a->msg_num);
  if (!row) return;
  std::vector<uint8_t> fresh(a->data.size(), 0);
  auto keep = [&](size_t offset, size_t size) {
    if (offset >= fresh.size()) return;
    size_t n = std::min(size, fresh.size() - offset);
    std::memcpy(fresh.data() + offset, a->data.data() + offset, n);
  };
  if (row->family == FM_FCP) {
    keep(offsetof(zul_msg, obj_id), offsetof(zul_msg, req_id));
    keep(offsetof(zul_msg, status), sizeof(zul_msg::status));
    keep(offsetof(zul_msg, value), sizeof(zul_msg::value));
  } else {
    for (const fm_field& f : row->ans)
      if (f.role != FR_NONE) keep(f.offset, f.size);
  }
  a->data.swap(fresh);
}

}  // namespace ifcsim
