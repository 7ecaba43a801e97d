// The Fibre Channel event log: entries of the driver session, the driver and management
// stations, tagged with source and severity, chosen by the severity mask FcLogFlags,
// with repeats counted instead of written. Its three objects (5.1.0, 5.2.1.3, 5.3.0)
// are in agent/objects/sndobj_log.cc.
#pragma once

#include <cstdint>

// Sources.
constexpr int FCLOG_ZUL = 1;  // the agent itself
constexpr int FCLOG_DRV = 2;  // the driver
constexpr int FCLOG_HMS = 3;  // a management station

// Severities: bit values, also the bits of the mask.
constexpr int FCLOG_ALARM = 1;
constexpr int FCLOG_ERROR = 2;
constexpr int FCLOG_WARNG = 4;
constexpr int FCLOG_NOTCE = 8;
constexpr int FCLOG_DEBUG = 16;
constexpr int FCLOG_ALL = FCLOG_ALARM | FCLOG_ERROR | FCLOG_WARNG | FCLOG_NOTCE | FCLOG_DEBUG;

// The three letters of a source ("ZUL") and the five of a severity ("NOTCE") in an
// entry; "***" and "*****" for a code that has none.
const char* fclog_source(int source);
const char* fclog_severity(int severity);

constexpr int FCLOG_NOERR = -1;   // no error number
constexpr int FCLOG_ENTRY = 256;  // an entry holds at most 255 characters

extern int fclogfd;

// Writes one entry (or counts it as a repeat). 0 when nothing was done, the entry's
// length when counted as a repeat, else the result of the write. Entries from every
// thread are serialized by a short lock; none is dropped. Control characters of the
// text but the tab are written as "\xNN", so an entry is always one line. A text that
// would make the entry longer than 255 characters is cut (the error suffix and line
// end are kept).
int fclog_append(int source, int severity, const char* text, int errnum);

void fclog_open();
void fclog_close();
void fclog_open_msg(bool announce);
void fclog_close_msg(bool announce);
void fclog_flush();
// Ends a repeat run (writing its summary line) and flushes: a read then sees every
// entry, and the next entry is written even when it repeats the last one.
void fclog_end_run();
