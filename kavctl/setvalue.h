// What `kavctl set` sends: the value checked against the object's type in the agent's own
// tables before anything goes out (a number for a numeric object, hex digits for octets),
// and the names of coded values taken for their codes ("yes" for a blocked remote node,
// "Disabled" for a port state, ZUL or NOTCE in an event log entry).
#pragma once

#include <string>

namespace kavctl {

// value as it goes after the OID of full (a whole OID with the tree's prefix): the value
// itself, or its names put as codes. False with *error when the object is known to be
// set and the value is not of its type. OIDs outside the tables pass unchecked: the
// agent answers them.
bool set_value(const std::string& full, const std::string& value, std::string* wire,
               std::string* error);

// The OID of a remote node's blocked state (4.9.1.3.NODE.REMOTE) and the value that
// blocks it or lets it through, for `block` and `unblock`; false with *error when the
// node or remote node is not 16 hex digits.
bool blocked_request(const std::string& node, const std::string& remote, bool block,
                     std::string* full, std::string* value, std::string* error);

}  // namespace kavctl
