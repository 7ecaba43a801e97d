// Peer names for the activity log: the reverse entry of a peer's address, looked up on a
// thread of its own so that a name server that is slow or never answers holds no request
// for longer than a bound; past it the address stands for the name.
#pragma once

#include <sys/socket.h>

#include <cstddef>

constexpr int PEER_NAME_WAIT_MS = 100;  // how long a log line waits for a name
constexpr int PEER_NAME_KEEP_S = 60;    // a name (or its lack) is asked for again after this

// The name of the peer at addr (an IPv4 peer on an IPv6 socket as IPv4): its reverse
// entry when one comes within PEER_NAME_WAIT_MS, else its address text. Thread-safe.
void peer_name(const sockaddr_storage& addr, char* dest, size_t size);
