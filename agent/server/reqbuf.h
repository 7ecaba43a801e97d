// The request buffer of a connection: what its single receive takes, and the room the
// handlers compose their replies in.
#pragma once

constexpr int KAVOND_REQBUF = 4096;  // request buffer per connection
constexpr int KAVOND_REQMAX = 4095;  // bytes taken by the single receive
