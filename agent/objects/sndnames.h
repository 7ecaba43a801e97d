// The names of the object handlers, as the code names them ("snd_get_port_state"), for
// the lists made from the object tables (sndexport). Every handler of the tables has one;
// sndexport_test checks that none is missing.
#pragma once

#include "agent/objects/sndrow.h"

// The handler's own name; null for one the list lacks.
const char* snd_handler_name(snd_handler_t handler);
