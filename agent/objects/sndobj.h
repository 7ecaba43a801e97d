// Object handlers of the host and adapter, port and connector, local node, remote node
// and event log groups: every handler that the object tables name besides the generic FCP
// object handlers (sndflow.h). Each follows the handler
// contract of sndrow.h and, where it talks to the driver, the common flow of sndflow.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndflow.h"
#include "agent/objects/sndrow.h"
#include "agent/server/reply.h"

// Bus location text made from an adapter name, in place at text (Bus B, Slot S).
char* get_bus_location(char* text);
// Adapter information from the adapter's own component: which is 1 (port count), 2 (bus
// type) or 3 (model).
int snd_get_adapt_info(int sock, char* text, uint32_t which);
// Host texts composed at text and sent: hardware provider, system name and release,
// instruction set, platform name, configured processors.
int get_vendor(int sock, char* text);
int get_host_os(int sock, char* text);
int get_processor(int sock, char* text);
int get_tgt_desc(int sock, char* text);
int get_proc_cnt(int sock, char* text);

// clang-format off
int snd_drv_rev(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_fcsub_rev(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hostname(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipaddr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_vendor(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hostos(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_mgmtport(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_processor(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_proc_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_tgt_desc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_mib_ver(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_log_level(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcp_manual_id(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_new_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_zul_ver(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_tick_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_adapt_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_adapt_name(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_adaptport_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_bus_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_bus_loc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_adaptmodel(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_adapt_port(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_hw(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_speed(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_duplex(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_net(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_vendor(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_rev(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_sn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_desc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_port_drvr_ver(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_conn_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_conn_phy(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_conn_link_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_conn_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_conn_link_trans(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_topology(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_wwn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_top_ctrl(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_fact_wwn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_mac(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_fact_mac(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_fcaddr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_use_hard_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_req_fcp_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_loop_member(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_max_frm_datasiz(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_frm_datasiz(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_supp_classes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_loop_duplex(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_tx_seq(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_seq(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_tx_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_tx_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_tx_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_crc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_rx_badchar(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_loss_of_sig(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcport_loss_of_sync(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_link_fail(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_seq(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_seq(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_crc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_badchar(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_loss_of_sig(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_loss_of_sync(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_link_fail(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_frames(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_frames(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_tx_words(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_rx_words(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_err_frames(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_fcp_in_mb(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_hc_fcp_out_mb(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_id(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_wwn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_port_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_remnode_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_vendor(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_model(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcp_enabled(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ip_enabled(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_snd_ops(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_rcv_ops(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_snd_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_rcv_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_snd_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_rcv_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_snd_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_rcv_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_io_metrics(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_mb_metrics(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcp_targ_throttle(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_fcp_lun_throttle(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_name(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_status(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ip_mtu(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ip_arp_hw_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ip_class_pref(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_snd_ops(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_rcv_ops(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_snd_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_rcv_bytes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_snd_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_rcv_errs(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_snd_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_ipnode_rcv_disc(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_node_port(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_id(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_port_cnt(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_classes(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_remnode_tgt_info(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_rem_ip_class(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_rem_mac_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_rem_ip_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_name(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_port_id(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_remnode_port_fcaddr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_get_rem_lun_blocked(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_fc_notYet(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_mgmtport(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_log_level(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcp_manual_id(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_new_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_port_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcport_wwn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_top_ctrl(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcport_mac(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_use_hard_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_req_fcp_addr(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_loop_member(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_frm_datasiz(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_node_wwn(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcp_enabled(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_ip_enabled(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcp_targ_throttle(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_fcp_lun_throttle(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_ipnode_state(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_ip_mtu(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_ip_arp_hw_type(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_ip_class_pref(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_node_port(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_issue_fc_echo(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_rem_ip_class(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_issue_icmp_echo(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_rem_lun_num(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_set_rem_lun_blocked(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_issue_test_unit_rdy(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_issue_inquiry_op(int sock, char* text, const snd_sw_entry* entry, int flags);
int snd_issue_read_cap_op(int sock, char* text, const snd_sw_entry* entry, int flags);
int fclog_size(int sock, char* text, const snd_sw_entry* entry, int flags);
int fclog_read(int sock, char* text, const snd_sw_entry* entry, int flags);
int fclog_write_msg(int sock, char* text, const snd_sw_entry* entry, int flags);
// clang-format on

// ---- How the group files define their handlers ----
// A group is written as data: every handler below is one row of its group's table, and
// the few pieces of code here and in the common flow (sndflow.h) run all of them.

// Writes answer over text and sends it (fixed answers; no driver session needed).
inline int snd_reply_text(int sock, char* text, const char* answer) {
  snprintf(text, fc_room(text), "%s", answer);
  return fc_reply(sock, text);
}

// Fill hook of the WWN setters: the new WWN has room for its 16 hex digits; a longer
// value is refused with "Error: value too long" and nothing is sent.
constexpr size_t SND_WWN_DIGITS = 16;
inline int snd_wwn_value(snd_fill& f) {
  const char* blank = strchr(f.text, ' ');
  if (blank == nullptr || fc_complen(blank + 1) <= SND_WWN_DIGITS) return 0;
  error_text(f.text, fc_room(f.text), "value too long");
  return 1;
}

// A driver-backed object: its handler runs the common flow on the row's request
// description (request, keys from the index components or the value, destination, trace).
#define SND_ROW(name, ...)                                         \
  static constexpr snd_msg_row name##_row = __VA_ARGS__;           \
  int name(int sock, char* text, const snd_sw_entry* entry, int) { \
    return snd_request(sock, text, entry, name##_row);             \
  }

// The same with a fill hook for what the keys cannot say (an item number, a value rule).
#define SND_ROW_HOOK(name, hook, ...)                              \
  static constexpr snd_msg_row name##_row = __VA_ARGS__;           \
  int name(int sock, char* text, const snd_sw_entry* entry, int) { \
    return snd_request(sock, text, entry, name##_row, hook);       \
  }

// An object with a fixed answer.
#define SND_FIXED(name, answer)                              \
  int name(int sock, char* text, const snd_sw_entry*, int) { \
    return snd_reply_text(sock, text, answer);               \
  }

// An object that is not supported yet: the error quotes the index text (for FCSET with
// the blank and the value).
#define SND_NOT_YET(name)                                    \
  int name(int sock, char* text, const snd_sw_entry*, int) { \
    return fc_notYet(sock, text);                            \
  }
