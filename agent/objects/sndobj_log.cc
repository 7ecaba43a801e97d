// Event log objects: the size of the Fibre Channel event log (5.1.0), a window of it
// read by offset and size (5.2.1.3), and an entry written by a management station
// (5.3.0). The log itself is agent/server/fclog.h.
#include <cstdint>
#include <cstdio>

#include "agent/objects/fcreply.h"
#include "agent/objects/sndobj.h"
#include "agent/server/config.h"
#include "agent/server/fclog.h"
#include "agent/server/ffile.h"
#include "agent/server/util.h"

int fclog_size(int sock, char* text, const snd_sw_entry*, int) {
  fclog_flush();
  char size[300];
  zul_fsize(fclogfn, size, sizeof size);
  snprintf(text, fc_room(text), "%s", size);
  return fc_reply(sock, text);
}

int fclog_read(int sock, char* text, const snd_sw_entry*, int) {
  size_t room = fc_room(text);
  for (char* p = text; *p != '\0'; ++p)
    if (*p == '.') *p = '|';
  char* toks[2];
  if (buf2toks(text, toks, 2) < 2) {
    return fc_error_reply(sock, text, "fclog_read() message is malformed");
  }
  uint32_t offset = str2num(toks[0]);
  uint32_t count = str2num(toks[1]);
  // A read ends a repeat run, so the next entry is always written.
  fclog_end_run();
  if (room < 2) room = 2;
  if (count > room - 1) count = static_cast<uint32_t>(room - 1);
  zul_fread(fclogfn, offset, count, text, room);
  return fc_reply(sock, text);
}

int fclog_write_msg(int sock, char* text, const snd_sw_entry*, int) {
  size_t room = fc_room(text);
  char* toks[4];
  if (buf2toks(text, toks, 4) < 4) {
    return fc_error_reply(sock, text, "fclog_write_msg() message is malformed");
  }
  uint32_t source = str2num(toks[0]);
  uint32_t severity = str2num(toks[1]);
  uint32_t errnum = str2num(toks[3]);
  for (char* p = toks[2]; *p != '\0'; ++p) {
    if (*p == '#')
      *p = '.';
    else if (*p == '+')
      *p = ' ';
  }
  fclog_append(static_cast<int>(source), static_cast<int>(severity), toks[2],
               static_cast<int>(errnum));
  snprintf(text, room, "ok");
  return fc_reply(sock, text);
}
