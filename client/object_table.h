// The agent's object tables as a client sees them: every object identifier of the tree
// with its index kinds, whether it can be read and set, its value type and the names of
// its handlers, and the names of the event log's sources and severities. The table is
// written at build time from the agent's own tables (agent/objects/sndexport_main.cc), so
// it never drifts from what the agent answers and no client links the agent for it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavclient {

// One object: the get and set rows of its suffix merged.
struct ObjectRow {
  const char* suffix;  // "3.5.1.3"
  const char* kinds;   // index kind letters in order ("P"); "" without indexes
  bool get;
  bool set;
  int32_t value_type;  // FCT_* of fcmsg/fcmsg.h, of the get row where there is one
  uint32_t value_size;
  const char* get_handler;  // the handlers' names; null where the table has no row
  const char* set_handler;
  const char* fcp_object;  // the FCP object's name, for rows of the generic FCP handler
};

// Every object, in OID order (component by component: 3.5.1.9 before 3.5.1.10).
std::span<const ObjectRow> object_rows();
// The object of a suffix without index components, or null.
const ObjectRow* find_object(std::string_view suffix);

// A code of an event log entry and its name ("ZUL", "NOTCE").
struct EventCode {
  int code;
  const char* name;
};
std::span<const EventCode> event_sources();
std::span<const EventCode> event_severities();

}  // namespace kavclient
