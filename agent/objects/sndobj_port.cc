// Port and connector objects: an adapter port's hardware and identity (3.5), its
// connector and link (3.6), its Fibre Channel attributes, addresses and counters (3.7),
// and the 64-bit counters beside them (3.8).
// Every instance is addressed by the port WWN; connector objects add a connector number
// that the driver does not need (it answers for the port's connector).
#include <cstdint>

#include "agent/driver/fcvalue.h"
#include "agent/objects/fcoid.h"
#include "agent/objects/fcreply.h"
#include "agent/objects/sndobj.h"

namespace {

// The port getter family: one "fcph" request carrying the port WWN of the first index
// component and nothing else.
constexpr snd_key PORT_WWN = {0, FR_PORT_WWN};

}  // namespace

// clang-format off
SND_ROW(snd_get_port_speed,          {FCPH_GET_PORT_SPEED_REQ,         {PORT_WWN}})
SND_ROW(snd_get_port_state,          {FCPH_GET_PORT_STATE_REQ,         {PORT_WWN}})
SND_ROW(snd_get_port_vendor,         {FCPH_GET_PORT_VENDOR_REQ,        {PORT_WWN}})
SND_ROW(snd_get_port_rev,            {FCPH_GET_PORT_REVISION_REQ,      {PORT_WWN}})
SND_ROW(snd_get_port_sn,             {FCPH_GET_PORT_SERIAL_NUMBER_REQ, {PORT_WWN}})
SND_ROW(snd_get_port_desc,           {FCPH_GET_PORT_DESCRIPTION_REQ,   {PORT_WWN}})
SND_ROW(snd_get_port_drvr_ver,       {FCPH_GET_PORT_VERSION_REQ,       {PORT_WWN}})
SND_ROW(snd_get_conn_phy,            {FCPH_GET_PHYS_TYPE_REQ,          {PORT_WWN}})
SND_ROW(snd_get_conn_link_state,     {FCPH_GET_LINK_STATE_REQ,         {PORT_WWN}})
SND_ROW(snd_get_conn_type,           {FCPH_GET_CONNECTOR_TYPE_REQ,     {PORT_WWN}})
SND_ROW(snd_get_conn_link_trans,     {FCPH_GET_LINK_TRANSITIONS_REQ,   {PORT_WWN}})
SND_ROW(snd_get_topology,            {FCPH_GET_PORT_TOPOLOGY_REQ,      {PORT_WWN}})
SND_ROW(snd_get_top_ctrl,            {FCPH_GET_PORT_USR_TOPOLOGY_REQ,  {PORT_WWN}})
SND_ROW(snd_get_fcport_fact_wwn,     {FCPH_GET_FACTORY_PORT_WWN_REQ,   {PORT_WWN}})
SND_ROW(snd_get_fcport_fcaddr,       {FCPH_GET_FC_ADDRESS_REQ,         {PORT_WWN}})
SND_ROW(snd_get_fcport_supp_classes, {FCPH_GET_SUPPORTED_CLASSES_REQ,  {PORT_WWN}})
SND_ROW(snd_get_fcport_tx_seq,       {FCPH_GET_TX_SEQS_REQ,            {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_seq,       {FCPH_GET_RX_SEQS_REQ,            {PORT_WWN}})
SND_ROW(snd_get_fcport_tx_bytes,     {FCPH_GET_TX_BYTES_REQ,           {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_bytes,     {FCPH_GET_RX_BYTES_REQ,           {PORT_WWN}})
SND_ROW(snd_get_fcport_tx_errs,      {FCPH_GET_TX_ERRORS_REQ,          {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_errs,      {FCPH_GET_RX_ERRORS_REQ,          {PORT_WWN}})

// Error counters and the 64-bit counters (3.8): messages of the port layer's extension;
// a driver that does not keep a counter says so, and the object answers not supported.
SND_ROW(snd_get_fcport_tx_disc,      {FCPH_GET_TX_DISCARDS_REQ,        {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_disc,      {FCPH_GET_RX_DISCARDS_REQ,        {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_crc,       {FCPH_GET_INVALID_CRC_REQ,        {PORT_WWN}})
SND_ROW(snd_get_fcport_rx_badchar,   {FCPH_GET_BAD_CHARS_REQ,          {PORT_WWN}})
SND_ROW(snd_get_fcport_loss_of_sig,  {FCPH_GET_LOSS_OF_SIGNAL_REQ,     {PORT_WWN}})
SND_ROW(snd_get_fcport_loss_of_sync, {FCPH_GET_LOSS_OF_SYNC_REQ,       {PORT_WWN}})
SND_ROW(snd_get_link_fail,           {FCPH_GET_LINK_FAILURES_REQ,      {PORT_WWN}})
SND_ROW(snd_get_hc_tx_seq,           {FCPH_GET_TX_SEQS64_REQ,          {PORT_WWN}})
SND_ROW(snd_get_hc_rx_seq,           {FCPH_GET_RX_SEQS64_REQ,          {PORT_WWN}})
SND_ROW(snd_get_hc_tx_bytes,         {FCPH_GET_TX_BYTES64_REQ,         {PORT_WWN}})
SND_ROW(snd_get_hc_rx_bytes,         {FCPH_GET_RX_BYTES64_REQ,         {PORT_WWN}})
SND_ROW(snd_get_hc_tx_errs,          {FCPH_GET_TX_ERRORS64_REQ,        {PORT_WWN}})
SND_ROW(snd_get_hc_rx_errs,          {FCPH_GET_RX_ERRORS64_REQ,        {PORT_WWN}})
SND_ROW(snd_get_hc_tx_disc,          {FCPH_GET_TX_DISCARDS64_REQ,      {PORT_WWN}})
SND_ROW(snd_get_hc_rx_disc,          {FCPH_GET_RX_DISCARDS64_REQ,      {PORT_WWN}})
SND_ROW(snd_get_hc_rx_crc,           {FCPH_GET_INVALID_CRC64_REQ,      {PORT_WWN}})
SND_ROW(snd_get_hc_rx_badchar,       {FCPH_GET_BAD_CHARS64_REQ,        {PORT_WWN}})
SND_ROW(snd_get_hc_loss_of_sig,      {FCPH_GET_LOSS_OF_SIGNAL64_REQ,   {PORT_WWN}})
SND_ROW(snd_get_hc_loss_of_sync,     {FCPH_GET_LOSS_OF_SYNC64_REQ,     {PORT_WWN}})
SND_ROW(snd_get_hc_link_fail,        {FCPH_GET_LINK_FAILURES64_REQ,    {PORT_WWN}})
SND_ROW(snd_get_hc_tx_frames,        {FCPH_GET_TX_FRAMES64_REQ,        {PORT_WWN}})
SND_ROW(snd_get_hc_rx_frames,        {FCPH_GET_RX_FRAMES64_REQ,        {PORT_WWN}})
SND_ROW(snd_get_hc_tx_words,         {FCPH_GET_TX_WORDS64_REQ,         {PORT_WWN}})
SND_ROW(snd_get_hc_rx_words,         {FCPH_GET_RX_WORDS64_REQ,         {PORT_WWN}})
SND_ROW(snd_get_hc_err_frames,       {FCPH_GET_ERROR_FRAMES64_REQ,     {PORT_WWN}})
SND_ROW(snd_get_hc_fcp_in_mb,        {FCPH_GET_FCP_INPUT_MB64_REQ,     {PORT_WWN}})
SND_ROW(snd_get_hc_fcp_out_mb,       {FCPH_GET_FCP_OUTPUT_MB64_REQ,    {PORT_WWN}})

// Loop duplex asks the component named by the index text (an adapter's name reaches the
// adapter; any other text reaches nothing and ends in the time-out reply).
SND_ROW(snd_get_loop_duplex,         {HPD_HMK_DUPLEX_STATUS,           {}, 0})

// Setters: the port WWN and the first component of the value after the blank.
SND_ROW(snd_set_port_state,          {FCPH_SET_PORT_STATE_REQ,         {PORT_WWN, {SND_VALUE, FR_NEW_VALUE}}})
SND_ROW_HOOK(snd_set_fcport_wwn, snd_wwn_value, {FCPH_SET_FC_PORT_WWN_REQ, {PORT_WWN, {SND_VALUE, FR_NEW_WWN}}})
SND_ROW(snd_set_top_ctrl,            {FCPH_SET_PORT_USR_TOPOLOGY_REQ,  {PORT_WWN, {SND_VALUE, FR_NEW_VALUE}}})

// Answered without the driver.
SND_FIXED(snd_get_port_hw,     "HBA")
SND_FIXED(snd_get_port_duplex, "2")
SND_FIXED(snd_get_port_net,    "1")
SND_FIXED(snd_get_conn_cnt,    "1")

SND_NOT_YET(snd_get_fcport_mac)
SND_NOT_YET(snd_get_fcport_fact_mac)
SND_NOT_YET(snd_get_use_hard_addr)
SND_NOT_YET(snd_get_req_fcp_addr)
SND_NOT_YET(snd_get_loop_member)
SND_NOT_YET(snd_get_max_frm_datasiz)
SND_NOT_YET(snd_get_frm_datasiz)
SND_NOT_YET(snd_set_fcport_mac)
SND_NOT_YET(snd_set_use_hard_addr)
SND_NOT_YET(snd_set_req_fcp_addr)
SND_NOT_YET(snd_set_loop_member)
SND_NOT_YET(snd_set_frm_datasiz)
// clang-format on

// The port WWN of the index, in upper case; no driver exchange.
int snd_get_fcport_wwn(int sock, char* text, const snd_sw_entry*, int) {
  if (fc_complen(text) > static_cast<size_t>(SND_ROOM_WWN)) return fc_badOIDlen(sock, text);
  uint8_t raw[8];
  wwn_hex2raw(text, raw);
  fc_typ2str(text, fc_room(text), raw, sizeof raw, sizeof raw, FCT_OCTETS);
  return fc_reply(sock, text);
}
