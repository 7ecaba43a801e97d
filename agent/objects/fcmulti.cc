// FCGETM: the ids of one request served one after another as FCGET requests, each reply
// captured and framed by its length.
#include "agent/objects/fcmulti.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/objects/fc.h"
#include "agent/server/config.h"
#include "agent/server/kavond.h"
#include "agent/server/reply.h"
#include "agent/server/util.h"

uint32_t fcm_cnt;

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
  if (util_send(sock, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) return true;
  plogerror("FCGETM(send()) ERROR:");
  return false;
}

}  // namespace

int fcgetm(int sock, char* request) {
  fcm_cnt++;
  if (fcg_cfg != 0) {
    char refused[64];
    error_text(refused, sizeof refused, "%s disabled", FCGETM_VERB);
    return fc_reply(sock, refused);
  }

  // The ids first: each object's FCGET is composed in a buffer of its own.
  char* ids[KAVOND_REQBUF / 2];
  size_t asked = 0;
  for (char* p = request + strlen(FCGETM_VERB); *p != '\0';) {
    p += strspn(p, ID_SEPS);
    if (*p == '\0') break;
    ids[asked++] = p;
    p += strcspn(p, ID_SEPS);
    if (*p != '\0') *p++ = '\0';
  }

  std::string records;
  size_t answered = 0;
  static char object_request[KAVOND_REQBUF];
  for (; answered < asked; answered++) {
    if (records.size() + KAVOND_REQBUF + RECORD_FRAME_MAX > FCGETM_REPLY_MAX) break;
    const char* id = ids[answered];
    // A relative id is read under the tree's prefix; an absolute one as it stands.
    snprintf(object_request, sizeof object_request, "%s%s%s", FCGET_VERB_TEXT,
             id[0] == '.' ? "" : FC_TREE, id);
    std::string reply;
    {
      util_capture capture(sock, reply);
      fcget(sock, object_request);
    }
    records += std::to_string(reply.size());
    records += '\n';
    records += reply;
    records += '\n';
    if (driver_gone(reply)) {
      answered++;
      break;
    }
  }
  std::string head = "FCGETM " + std::to_string(answered) + " " + std::to_string(asked) + "\n";
  return reply_whole(sock, head + records) ? 0 : 1;
}

int fcm_stats(char* dest) {
  return sprintf(dest, "%s%c%d", FCGETM_VERB, ';', (int)fcm_cnt);
}
