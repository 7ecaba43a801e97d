// The object tables of FCGET and FCSET, in the order of the object tree.
#include "agent/objects/sndtab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "agent/driver/sndsession.h"
#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndflow.h"
#include "agent/objects/sndobj.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/flags.h"
#include "agent/server/log.h"
#include "fcmsg/fcmsg.h"

// {oid, handler, arg, index_kinds, value_type, value_size}: arg is the FCP object id of
// the generic FCP handler's rows, the message code of the target information rows.
// clang-format off
constexpr snd_sw_entry snd_getsw[] = {
  {"1.1.0",     snd_drv_rev,                 0,                       " ",    FCT_STRING, 156},
  {"1.2.0",     snd_fcsub_rev,               0,                       " ",    FCT_STRING, 156},
  {"2.1.0",     snd_get_hostname,            0,                       " ",    FCT_STRING, 156},
  {"2.2.0",     snd_get_ipaddr,              0,                       " ",    FCT_OCTETS, 4},
  {"2.3.0",     snd_get_vendor,              0,                       " ",    FCT_STRING, 156},
  {"2.4.0",     snd_get_hostos,              0,                       " ",    FCT_STRING, 156},
  {"2.5.0",     snd_get_mgmtport,            0,                       " ",    FCT_INT,    1},
  {"2.6.0",     snd_get_processor,           0,                       " ",    FCT_STRING, 156},
  {"2.7.0",     snd_get_proc_cnt,            0,                       " ",    FCT_INT,    1},
  {"2.8.0",     snd_get_tgt_desc,            0,                       " ",    FCT_STRING, 156},
  {"2.9.0",     snd_get_mib_ver,             0,                       " ",    FCT_STRING, 156},
  {"2.10.0",    snd_get_log_level,           0,                       " ",    FCT_INT,    3},
  {"2.11.0",    snd_get_fcp_manual_id,       FCP_AUTO_ASSIGN_SCSI_ID, " ",    FCT_INT,    1},
  {"2.12.0",    snd_get_new_state,           0,                       " ",    FCT_INT,    1},
  {"2.13.0",    snd_get_zul_ver,             0,                       " ",    FCT_STRING, 156},
  {"2.14.0",    snd_get_tick_cnt,            0,                       " ",    FCT_UINT,   1},
  {"3.1.0",     snd_get_adapt_cnt,           0,                       " ",    FCT_INT,    1},
  {"3.2.1.2",   snd_get_adapt_name,          0,                       "I ",   FCT_STRING, 156},
  {"3.3.1.1",   snd_get_adaptport_cnt,       0,                       "A ",   FCT_INT,    1},
  {"3.3.1.2",   snd_get_bus_type,            0,                       "A ",   FCT_STRING, 156},
  {"3.3.1.3",   snd_get_bus_loc,             0,                       "A ",   FCT_STRING, 156},
  {"3.3.1.4",   snd_get_adaptmodel,          0,                       "A ",   FCT_STRING, 156},
  {"3.4.1.2",   snd_get_adapt_port,          0,                       "AI ",  FCT_OCTETS, 8},
  {"3.5.1.2",   snd_get_port_hw,             0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.3",   snd_get_port_speed,          0,                       "P ",   FCT_UINT,   1},
  {"3.5.1.4",   snd_get_port_duplex,         0,                       "P ",   FCT_INT,    1},
  {"3.5.1.5",   snd_get_port_state,          0,                       "P ",   FCT_INT,    1},
  {"3.5.1.6",   snd_get_port_net,            0,                       "P ",   FCT_INT,    1},
  {"3.5.1.7",   snd_get_port_vendor,         0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.8",   snd_get_port_rev,            0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.9",   snd_get_port_sn,             0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.10",  snd_get_port_desc,           0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.11",  snd_get_port_drvr_ver,       0,                       "P ",   FCT_STRING, 156},
  {"3.5.1.12",  snd_get_conn_cnt,            0,                       "P ",   FCT_INT,    1},
  {"3.6.1.2",   snd_get_conn_phy,            0,                       "PI ",  FCT_INT,    1},
  {"3.6.1.3",   snd_get_conn_link_state,     0,                       "PI ",  FCT_INT,    1},
  {"3.6.1.4",   snd_get_conn_type,           0,                       "PI ",  FCT_INT,    1},
  {"3.6.1.5",   snd_get_conn_link_trans,     0,                       "PI ",  FCT_UINT,   1},
  {"3.7.1.1",   snd_get_topology,            0,                       "P ",   FCT_INT,    1},
  {"3.7.1.2",   snd_get_fcport_wwn,          0,                       "P ",   FCT_OCTETS, 8},
  {"3.7.1.3",   snd_get_top_ctrl,            0,                       "P ",   FCT_INT,    1},
  {"3.7.1.4",   snd_get_fcport_fact_wwn,     0,                       "P ",   FCT_OCTETS, 8},
  {"3.7.1.5",   snd_get_fcport_mac,          0,                       "P ",   FCT_OCTETS, 6},
  {"3.7.1.6",   snd_get_fcport_fact_mac,     0,                       "P ",   FCT_OCTETS, 6},
  {"3.7.1.7",   snd_get_fcport_fcaddr,       0,                       "P ",   FCT_HEX24,  1},
  {"3.7.1.8",   snd_get_use_hard_addr,       0,                       "P ",   FCT_INT,    1},
  {"3.7.1.9",   snd_get_req_fcp_addr,        0,                       "P ",   FCT_OCTETS, 1},
  {"3.7.1.10",  snd_get_loop_member,         0,                       "P ",   FCT_INT,    1},
  {"3.7.1.11",  snd_get_max_frm_datasiz,     0,                       "P ",   FCT_INT,    1},
  {"3.7.1.12",  snd_get_frm_datasiz,         0,                       "P ",   FCT_INT,    1},
  {"3.7.1.13",  snd_get_fcport_supp_classes, 0,                       "P ",   FCT_OCTETS, 6},
  {"3.7.1.14",  snd_get_loop_duplex,         0,                       "P ",   FCT_INT,    1},
  {"3.7.1.15",  snd_get_fcport_tx_seq,       0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.16",  snd_get_fcport_rx_seq,       0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.17",  snd_get_fcport_tx_bytes,     0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.18",  snd_get_fcport_rx_bytes,     0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.19",  snd_get_fcport_tx_errs,      0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.20",  snd_get_fcport_rx_errs,      0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.21",  snd_get_fcport_tx_disc,      0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.22",  snd_get_fcport_rx_disc,      0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.23",  snd_get_fcport_rx_crc,       0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.24",  snd_get_fcport_rx_badchar,   0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.25",  snd_get_fcport_loss_of_sig,  0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.26",  snd_get_fcport_loss_of_sync, 0,                       "P ",   FCT_UINT,   1},
  {"3.7.1.27",  snd_get_link_fail,           0,                       "P ",   FCT_UINT,   1},
  {"3.8.1.1",   snd_get_hc_tx_seq,           0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.2",   snd_get_hc_rx_seq,           0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.3",   snd_get_hc_tx_bytes,         0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.4",   snd_get_hc_rx_bytes,         0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.5",   snd_get_hc_tx_errs,          0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.6",   snd_get_hc_rx_errs,          0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.7",   snd_get_hc_tx_disc,          0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.8",   snd_get_hc_rx_disc,          0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.9",   snd_get_hc_rx_crc,           0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.10",  snd_get_hc_rx_badchar,       0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.11",  snd_get_hc_loss_of_sig,      0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.12",  snd_get_hc_loss_of_sync,     0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.13",  snd_get_hc_link_fail,        0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.14",  snd_get_hc_tx_frames,        0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.15",  snd_get_hc_rx_frames,        0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.16",  snd_get_hc_tx_words,         0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.17",  snd_get_hc_rx_words,         0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.18",  snd_get_hc_err_frames,       0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.19",  snd_get_hc_fcp_in_mb,        0,                       "P ",   FCT_UINT64, 1},
  {"3.8.1.20",  snd_get_hc_fcp_out_mb,       0,                       "P ",   FCT_UINT64, 1},
  {"4.1.0",     snd_get_node_cnt,            0,                       " ",    FCT_UINT,   1},
  {"4.2.1.2",   snd_get_node_id,             0,                       "I ",   FCT_OCTETS, 8},
  {"4.3.1.1",   snd_get_node_wwn,            0,                       "N ",   FCT_OCTETS, 8},
  {"4.3.1.2",   snd_get_node_port_cnt,       0,                       "N ",   FCT_INT,    1},
  {"4.3.1.3",   snd_get_node_remnode_cnt,    0,                       "N ",   FCT_INT,    1},
  {"4.3.1.4",   snd_get_node_type,           0,                       "N ",   FCT_STRING, 156},
  {"4.3.1.5",   snd_get_node_vendor,         0,                       "N ",   FCT_STRING, 156},
  {"4.3.1.6",   snd_get_node_model,          0,                       "N ",   FCT_STRING, 156},
  {"4.3.1.7",   snd_get_fcp_enabled,         0,                       "N ",   FCT_INT,    1},
  {"4.3.1.8",   snd_get_ip_enabled,          0,                       "N ",   FCT_INT,    1},
  {"4.3.1.9",   snd_get_node_snd_ops,        0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.10",  snd_get_node_rcv_ops,        0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.11",  snd_get_node_snd_bytes,      0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.12",  snd_get_node_rcv_bytes,      0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.13",  snd_get_node_snd_errs,       0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.14",  snd_get_node_rcv_errs,       0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.15",  snd_get_node_snd_disc,       0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.16",  snd_get_node_rcv_disc,       0,                       "N ",   FCT_UINT,   1},
  {"4.3.1.17",  snd_get_node_io_metrics,     0,                       "N ",   FCT_STRING, 56},
  {"4.3.1.18",  snd_get_node_mb_metrics,     0,                       "N ",   FCT_STRING, 56},
  {"4.4.1.1",   snd_get_fcp_msg,             FCP_NODE_NAME,           "N ",   FCT_STRING, 156},
  {"4.4.1.2",   snd_get_fcp_msg,             FCP_NODE_STATUS,         "N ",   FCT_STRING, 156},
  {"4.4.1.3",   snd_get_fcp_msg,             FCP_CLASS_PREFERENCES,   "N ",   FCT_STRING, 6},
  {"4.4.1.4",   snd_get_fcp_targ_throttle,   0,                       "N ",   FCT_INT,    1},
  {"4.4.1.5",   snd_get_fcp_lun_throttle,    0,                       "N ",   FCT_INT,    1},
  {"4.4.1.6",   snd_get_fcp_msg,             FCP_SEND_OPERATIONS,     "N ",   FCT_UINT,   1},
  {"4.4.1.7",   snd_get_fcp_msg,             FCP_RECEIVE_OPERATIONS,  "N ",   FCT_UINT,   1},
  {"4.4.1.8",   snd_get_fcp_msg,             FCP_SEND_BYTES,          "N ",   FCT_UINT,   1},
  {"4.4.1.9",   snd_get_fcp_msg,             FCP_RECEIVE_BYTES,       "N ",   FCT_UINT,   1},
  {"4.4.1.10",  snd_get_fcp_msg,             FCP_SEND_ERRORS,         "N ",   FCT_UINT,   1},
  {"4.4.1.11",  snd_get_fcp_msg,             FCP_RECEIVE_ERRORS,      "N ",   FCT_UINT,   1},
  {"4.4.1.12",  snd_get_fcp_msg,             FCP_SEND_DISCARDS,       "N ",   FCT_UINT,   1},
  {"4.4.1.13",  snd_get_fcp_msg,             FCP_RECEIVE_DISCARDS,    "N ",   FCT_UINT,   1},
  {"4.5.1.1",   snd_get_ipnode_name,         0,                       "N ",   FCT_STRING, 156},
  {"4.5.1.2",   snd_get_ipnode_state,        0,                       "N ",   FCT_INT,    1},
  {"4.5.1.3",   snd_get_ipnode_status,       0,                       "N ",   FCT_STRING, 156},
  {"4.5.1.4",   snd_get_ip_mtu,              0,                       "N ",   FCT_INT,    1},
  {"4.5.1.5",   snd_get_ip_arp_hw_type,      0,                       "N ",   FCT_INT,    1},
  {"4.5.1.6",   snd_get_ip_class_pref,       0,                       "N ",   FCT_STRING, 6},
  {"4.5.1.7",   snd_get_ipnode_snd_ops,      0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.8",   snd_get_ipnode_rcv_ops,      0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.9",   snd_get_ipnode_snd_bytes,    0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.10",  snd_get_ipnode_rcv_bytes,    0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.11",  snd_get_ipnode_snd_errs,     0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.12",  snd_get_ipnode_rcv_errs,     0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.13",  snd_get_ipnode_snd_disc,     0,                       "N ",   FCT_UINT,   1},
  {"4.5.1.14",  snd_get_ipnode_rcv_disc,     0,                       "N ",   FCT_UINT,   1},
  {"4.6.1.2",   snd_get_node_port,           0,                       "NI ",  FCT_OCTETS, 8},
  {"4.7.1.2",   snd_get_remnode_id,          0,                       "NI ",  FCT_OCTETS, 8},
  {"4.8.1.1",   snd_get_remnode_port_cnt,    0,                       "NR ",  FCT_INT,    1},
  {"4.8.1.2",   snd_get_remnode_type,        0,                       "NR ",  FCT_HEX32,  4},
  {"4.8.1.3",   snd_get_remnode_classes,     0,                       "NR ",  FCT_OCTETS, 6},
  {"4.9.1.1",   snd_get_fcp_msg,             FCP_SERVICE_CLASS,       "NR ",  FCT_INT,    1},
  {"4.9.1.2",   snd_remnode_tgt_info,        ZUL_GET_REMNODE_TGT_ID,  "NR ",  FCT_INT,    1},
  {"4.9.1.3",   snd_remnode_tgt_info,        ZUL_GET_REMNODE_BLOCKED, "NR ",  FCT_INT,    1},
  {"4.9.1.4",   snd_get_fcp_msg,             FCP_NUMBER_OF_LUNS,      "NR ",  FCT_INT,    1},
  {"4.9.1.6",   snd_get_fcp_msg,             FCP_SCSI_TYPE,           "NR ",  FCT_INT,    1},
  {"4.10.1.1",  snd_get_rem_ip_class,        0,                       "NR ",  FCT_INT,    1},
  {"4.10.1.2",  snd_get_rem_mac_addr,        0,                       "NR ",  FCT_OCTETS, 6},
  {"4.10.1.3",  snd_get_rem_ip_addr,         0,                       "NR ",  FCT_OCTETS, 4},
  {"4.10.1.4",  snd_get_remnode_name,        0,                       "NR ",  FCT_STRING, 156},
  {"4.11.1.2",  snd_get_remnode_port_id,     0,                       "NRI ", FCT_OCTETS, 8},
  {"4.12.1.1",  snd_get_remnode_port_fcaddr, 0,                       "NRP ", FCT_HEX24,  1},
  {"4.13.1.2",  snd_get_fcp_msg,             FCP_SCSI_II_NUMBER,      "NRI ", FCT_INT,    1},
  {"4.13.1.3",  snd_get_fcp_msg,             FCP_SCSI_III_ADDRESS,    "NRI ", FCT_OCTETS, 8},
  {"4.13.1.4",  snd_get_rem_lun_blocked,     0,                       "NRI ", FCT_INT,    1},
  {"4.13.1.5",  snd_get_fcp_msg,             FCP_DESCRIPTION,         "NRI ", FCT_STRING, 32},
  {"4.13.1.9",  snd_fc_notYet,               0,                       "NRI ", FCT_INT,    1},
  {"4.13.1.10", snd_get_fcp_msg,             FCP_DESCRIPTION,         "NRI ", FCT_OCTETS, 8},
  {"5.1.0",     fclog_size,                  0,                       " ",    FCT_UINT,   1},
  {"5.2.1.3",   fclog_read,                  0,                       "OS ",  FCT_STRING, 4096},
  {},
};

constexpr snd_sw_entry snd_setsw[] = {
  {"2.5.0",    snd_set_mgmtport,          0,                       " ",    FCT_INT,    1},
  {"2.10.0",   snd_set_log_level,         0,                       " ",    FCT_OCTETS, 3},
  {"2.11.0",   snd_set_fcp_manual_id,     FCP_AUTO_ASSIGN_SCSI_ID, " ",    FCT_INT,    1},
  {"2.12.0",   snd_set_new_state,         0,                       " ",    FCT_INT,    1},
  {"3.5.1.5",  snd_set_port_state,        0,                       "P ",   FCT_INT,    1},
  {"3.7.1.2",  snd_set_fcport_wwn,        0,                       "P ",   FCT_OCTETS, 8},
  {"3.7.1.3",  snd_set_top_ctrl,          0,                       "P ",   FCT_INT,    1},
  {"3.7.1.5",  snd_set_fcport_mac,        0,                       "P ",   FCT_OCTETS, 6},
  {"3.7.1.8",  snd_set_use_hard_addr,     0,                       "P ",   FCT_INT,    1},
  {"3.7.1.9",  snd_set_req_fcp_addr,      0,                       "P ",   FCT_OCTETS, 3},
  {"3.7.1.10", snd_set_loop_member,       0,                       "P ",   FCT_INT,    1},
  {"3.7.1.12", snd_set_frm_datasiz,       0,                       "P ",   FCT_INT,    1},
  {"4.3.1.1",  snd_set_node_wwn,          0,                       "N ",   FCT_OCTETS, 8},
  {"4.3.1.7",  snd_set_fcp_enabled,       0,                       "N ",   FCT_INT,    1},
  {"4.3.1.8",  snd_set_ip_enabled,        0,                       "N ",   FCT_INT,    1},
  {"4.4.1.3",  snd_set_fcp_msg,           FCP_CLASS_PREFERENCES,   "N ",   FCT_STRING, 6},
  {"4.4.1.4",  snd_set_fcp_targ_throttle, 0,                       "N ",   FCT_INT,    1},
  {"4.4.1.5",  snd_set_fcp_lun_throttle,  0,                       "N ",   FCT_INT,    1},
  {"4.5.1.2",  snd_set_ipnode_state,      0,                       "N ",   FCT_INT,    1},
  {"4.5.1.4",  snd_set_ip_mtu,            0,                       "N ",   FCT_INT,    1},
  {"4.5.1.5",  snd_set_ip_arp_hw_type,    0,                       "N ",   FCT_INT,    1},
  {"4.5.1.6",  snd_set_ip_class_pref,     0,                       "N ",   FCT_STRING, 6},
  {"4.6.1.2",  snd_set_node_port,         0,                       "NI ",  FCT_OCTETS, 8},
  {"4.9.1.1",  snd_set_fcp_msg,           FCP_SERVICE_CLASS,       "NR ",  FCT_INT,    1},
  {"4.9.1.2",  snd_remnode_tgt_info,      ZUL_SET_REMNODE_TGT_ID,  "NR ",  FCT_INT,    1},
  {"4.9.1.3",  snd_remnode_tgt_info,      ZUL_SET_REMNODE_BLOCKED, "NR ",  FCT_INT,    1},
  {"4.9.1.5",  snd_issue_fc_echo,         0,                       "NR ",  FCT_STRING, 156},
  {"4.10.1.1", snd_set_rem_ip_class,      0,                       "NR ",  FCT_INT,    1},
  {"4.10.1.5", snd_issue_icmp_echo,       0,                       "NR ",  FCT_STRING, 156},
  {"4.13.1.2", snd_set_rem_lun_num,       0,                       "NRI ", FCT_INT,    1},
  {"4.13.1.4", snd_set_rem_lun_blocked,   0,                       "NRI ", FCT_INT,    1},
  {"4.13.1.6", snd_issue_test_unit_rdy,   0,                       "NRI ", FCT_STRING, 156},
  {"4.13.1.7", snd_issue_inquiry_op,      0,                       "NRI ", FCT_STRING, 156},
  {"4.13.1.8", snd_issue_read_cap_op,     0,                       "NRI ", FCT_STRING, 156},
  {"5.3.0",    fclog_write_msg,           0,                       " ",    FCT_STRING, 128},
  {},
};
// clang-format on
static_assert(std::size(snd_getsw) == SND_GETSW_ROWS + 1 &&
              std::size(snd_setsw) == SND_SETSW_ROWS + 1);

int snd_oid(int sock, char* oid, const char* prefix, const snd_sw_entry* table) {
  // A failed open does not stop the lookup: driver-backed handlers answer that the
  // driver is not opened, the others work without it.
  snd_open();
  if (logflag_on(LOG_LOOKUP)) {
    // A time-stamped line; only the activity log's Started line is written bare.
    char line[4200];
    snprintf(line, sizeof line, "snd_oid: OID buf: %s\n", oid);
    log_timed(line);
  }
  char* rest = fc_oidNshift(oid, fc_oidlen(prefix));
  for (const snd_sw_entry* row = table; row->oid != nullptr; ++row) {
    if (fc_oidNcmp(rest, row->oid, row->oid_len) != 0) continue;
    char* index = fc_oidNshift(rest, row->oid_len);
    if (fc_oidlen(index) != row->index_cnt) return fc_badOIDlen(sock, oid);
    return row->handler(sock, index, row, 0);
  }
  return fc_noSuchMember(sock, oid);
}
