// The agent tree's one JSON form (client/README.md documents every key).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client/tree.h"

namespace kavclient {

nlohmann::json to_json(const Value& v);
nlohmann::json to_json(const Events& events);
nlohmann::json to_json(const EventEntry& entry);
nlohmann::json to_json(const Tree& tree);

// The text of a JSON value; invalid UTF-8 in replies becomes U+FFFD. indent < 0: one line.
std::string dump_json(const nlohmann::json& j, int indent = -1);

// "2025-05-01T10:00:00.123Z"
std::string utc_text(std::chrono::system_clock::time_point t);

// An event log time stamp of the agent ("Mar 21 15:57:17 2001", the agent's local time)
// in ISO 8601 with its zone offset, "2001-03-21T15:57:17+01:00". The agent does not say
// its zone: the time is read in this machine's (TZ); "" for a text of another form.
std::string local_iso_text(std::string_view agent_time);

}  // namespace kavclient
