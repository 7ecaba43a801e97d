// Printable names of message numbers for traces.
#pragma once

#include <cstddef>
#include <cstdint>

// The catalogue name of num, or num as "0x%08X" written into buf.
const char* fm_trace_name(uint32_t num, char* buf, size_t len);
