// FCGETM: the ids of one request served one after another as FCGET requests, each reply
// captured and framed by its length.
#include "agent/objects/fcmulti.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/objects/fc.h"
#include "agent/objects/fcreply.h"
#include "agent/server/config.h"
#include "agent/server/conn.h"
#include "agent/server/kavond.h"
#include "agent/server/log.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

std::atomic<uint32_t> fcm_cnt;

namespace {

constexpr const char* FCGETM_VERB = "FCGETM ";
constexpr const char* FCGET_VERB_TEXT = "FCGET ";
constexpr const char* ID_SEPS = " \t";
// A driver that did not answer one object, or a driver session that is closed, ends the
// request there: the next objects would each wait the whole driver wait again, or meet the
// closed session again (the client asks what needs no driver again on its own).
constexpr const char* DRIVER_GONE_REPLIES[] = {"Error: driver timeout", "Error: Driver not opened"};

bool driver_gone(const std::string& reply) {
  for (const char* gone : DRIVER_GONE_REPLIES)
    if (reply.compare(0, strlen(gone), gone) == 0) return true;
  return false;
}
// A record's length line and its closing line end, at the most.
constexpr size_t RECORD_FRAME_MAX = 24;

bool reply_whole(int sock, const std::string& reply) {
  if (conn_send(sock, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) return true;
  plogerror(FCM_SEND_FAILED);
  return false;
}

// The request's ids, split in place; returns how many.
size_t split_ids(char* request, char** ids) {
  size_t n = 0;
  for (char* p = request + strlen(FCGETM_VERB); *p != '\0';) {
    p += strspn(p, ID_SEPS);
    if (*p == '\0') break;
    ids[n++] = p;
    p += strcspn(p, ID_SEPS);
    if (*p != '\0') *p++ = '\0';
  }
  return n;
}

// Refused as FCGET is; true when it was.
bool refused(int sock, int* result) {
  if (fcg_cfg == 0) return false;
  char text[64];
  error_text(text, sizeof text, "%s disabled", FCGETM_VERB);
  *result = fc_reply(sock, text);
  return true;
}

// One object's request as FCGET has it: a relative id under the tree's prefix.
void object_request(char* dest, const char* id) {
  snprintf(dest, KAVOND_REQBUF, "%s%s%s", FCGET_VERB_TEXT, id[0] == '.' ? "" : FC_TREE, id);
}

void append_record(std::string& records, const std::string& reply) {
  records += std::to_string(reply.size());
  records += '\n';
  records += reply;
  records += '\n';
}

int reply_framed(int sock, size_t answered, size_t asked, const std::string& records) {
  std::string head = "FCGETM " + std::to_string(answered) + " " + std::to_string(asked) + "\n";
  return reply_whole(sock, head + records) ? 0 : 1;
}

}  // namespace

int fcgetm(int sock, char* request) {
  fcm_cnt++;
  if (int result; refused(sock, &result)) return result;
  // The ids first: each object's FCGET is composed in a buffer of its own.
  char* ids[KAVOND_REQBUF / 2];
  size_t asked = split_ids(request, ids);
  std::string records;
  size_t answered = 0;
  static thread_local char one[KAVOND_REQBUF];
  for (; answered < asked; answered++) {
    if (records.size() + KAVOND_REQBUF + RECORD_FRAME_MAX > FCGETM_REPLY_MAX) break;
    object_request(one, ids[answered]);
    std::string reply;
    {
      conn_capture capture(sock, reply);
      fcget(sock, one);
    }
    append_record(records, reply);
    if (driver_gone(reply)) {
      answered++;
      break;
    }
  }
  return reply_framed(sock, answered, asked, records);
}

int fcgetm_overdue(int sock, char* request) {
  fcm_cnt++;
  if (int result; refused(sock, &result)) return result;
  char* ids[KAVOND_REQBUF / 2];
  size_t asked = split_ids(request, ids);
  std::string records;
  if (asked > 0) {
    static thread_local char one[KAVOND_REQBUF];
    object_request(one, ids[0]);
    std::string reply;
    {
      conn_capture capture(sock, reply);
      fc_overdue(sock, one);
    }
    append_record(records, reply);
  }
  return reply_framed(sock, asked > 0 ? 1 : 0, asked, records);
}

int fcm_stats(char* dest) {
  return sprintf(dest, "%s%c%d", FCGETM_VERB, ';', (int)fcm_cnt);
}
