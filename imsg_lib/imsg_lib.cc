// Message library front half (first cut: allocation only; threads and transport follow).
#include "imsg_lib/imsg_lib.h"

#include <algorithm>
#include <cstdlib>

void* zalloc(size_t size) {
  return std::calloc(1, size);
}

void* i_msg_alloc(uint32_t msg_size, uint32_t response_size, uint32_t /*flags*/) {
  uint8_t* block = static_cast<uint8_t*>(zalloc(IMSG_HDR_SIZE + std::max(msg_size, response_size)));
  if (!block) return nullptr;
  user_msg_t* h = reinterpret_cast<user_msg_t*>(block);
  h->signature = IMSG_SIGNATURE;
  h->data = IMSG_HDR_SIZE;
  h->data_length = msg_size;
  h->resp_length = response_size;
  return block + IMSG_HDR_SIZE;
}
void i_msg_free(user_msg_t* msg) {
  std::free(msg);
}
user_msg_t* i_msg_header(void* data) {
  return reinterpret_cast<user_msg_t*>(static_cast<uint8_t*>(data) - IMSG_HDR_SIZE);
}
uint8_t* i_msg_data(user_msg_t* msg) {
  return msg->data ? reinterpret_cast<uint8_t*>(msg) + msg->data : nullptr;
}
int i_msg_init() {
  return 0;
}
void i_msg_done() {}
i_status_t i_register_msg_handler(uint32_t, const char*, void*, i_msg_callback_t) {
  return iFail;
}
void i_deregister_msg_handler(uint32_t) {}
void i_send_msg_by_name(const char*, uint32_t, uint32_t, void* data) {
  if (data) i_msg_free(i_msg_header(data));
}
void i_send_msg(uint32_t, uint32_t, uint32_t, void* data) {
  if (data) i_msg_free(i_msg_header(data));
}
i_msg_handler_t* i_lookup_handler(uint32_t) {
  return nullptr;
}
void stop_rx_thread() {}
