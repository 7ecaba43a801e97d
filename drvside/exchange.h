// One catalogue message as a driver answers it: the request's data and the answer's, both
// laid out by the message's row, with the reads of the request's keys and the writes of the
// answer's value that every driver side makes (ifcsim from its topology, kavfcd from sysfs).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fcmsg/fcmsg.h"

namespace drvside {

using drv_wwn = std::array<uint8_t, 8>;

struct drv_exchange {
  const fm_msg_def& row;
  const uint8_t* rq;  // request data, row.size bytes (zero-padded)
  uint8_t* ans;       // answer data, row.size bytes

  const fm_field* rf(fm_role r) const { return fm_req_field(row, r); }
  uint32_t key_u32(fm_role r) const {
    const fm_field* f = rf(r);
    return f ? fm_get_u32(rq, *f) : 0;
  }
  drv_wwn key_wwn(fm_role r) const {
    drv_wwn w{};
    if (const fm_field* f = rf(r)) fm_get_bytes(rq, *f, w.data());
    return w;
  }
  void put_u32(uint32_t v) const { fm_put_u32(ans, *fm_ans_field(row, FR_VALUE), v); }
  void put_wwn(const drv_wwn& w) const { fm_put_bytes(ans, *fm_ans_field(row, FR_VALUE), w.data()); }
  void put_text(const std::string& s) const { fm_put_text(ans, *fm_ans_field(row, FR_VALUE), s); }
};

}  // namespace drvside
