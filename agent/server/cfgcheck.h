// What the command line and the configuration file got wrong: unknown keys (skipped),
// enable settings written as 0 or 1 (refused, the agent does not start), switches the
// table lacks; and the configuration check (-check yes), which reports every setting as
// it will be used and ends before a port, a log or the driver is opened.
#pragma once

#include "agent/server/config.h"

// A key no row has, at where ("PATH line N"): printed to standard error now and kept
// for the activity log.
void cfg_unknown_key(const char* where, const char* key);
// True (and the refusal printed) when value is one the row's kind refuses: 0 or 1 for
// an enable setting, which read as the opposite of what they usually mean.
bool cfg_refused(const copt_entry* row, const char* where, const char* value);
// A switch the table lacks, or one without its value, met while checking.
void cfg_bad_switch(const char* text);

// Refused values met so far; the agent does not start with any.
int cfg_refusals();
// True when the command line asks for the check (its last -check value enables).
bool cfg_check_asked(int argc, char** argv);
// Writes the kept notes to the activity log, as timed lines.
void cfg_log_notes();
// Prints every setting as it will be used and the problems found; returns the exit
// status: 0 when the agent would start with nothing skipped or refused, else 1.
int cfg_check_report();
// Forgets the notes and counts (for a new reading in the same process).
void cfg_reset();
