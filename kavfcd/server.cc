// kavfcd's components and its poll: requests answered through the mapping table, refused
// sets reported as events, and one pass over the tree per poll interval.
#include "kavfcd/server.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fcmsg/fcmsg.h"

namespace kavfcd {
namespace {

std::string wwn_hex(const wwn_t& w) {
  char b[20];
  // Two digits for each byte make 16 characters and the terminator, which fit the 20 bytes of b.
  std::snprintf(b, sizeof(b), "%02x%02x%02x%02x%02x%02x%02x%02x", w[0], w[1], w[2], w[3], w[4],
                w[5], w[6], w[7]);
  return b;
}

}  // namespace

kfc_server::kfc_server(const kfc_options& o)
    : drv_server({"kavfcd", o.socket, "", o.verbose, true, 0660}),
      opts_(o),
      log_([](const std::string& line) {
        std::fprintf(stderr, "kavfcd: %s\n", line.c_str());
        std::fflush(stderr);
      }) {}

bool kfc_server::start() {
  struct stat st;
  // Checked first because list_dir turns a directory it cannot open into an empty list: a mistyped
  // root would otherwise look like a machine without Fibre Channel ports.
  if (::stat((opts_.sysfs + "/class").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "kavfcd: %s: no class directory, not a sysfs tree\n",
                 opts_.sysfs.c_str());
    return false;
  }
  tree_ = scan_tree(opts_.sysfs, log_);
  // The baseline for the first tick, taken before the server listens. Without it the first poll
  // would report each existing port as newly appeared.
  seen_ = look();
  if (!drv_server::start()) return false;
  std::printf("kavfcd: %zu Fibre Channel port%s under %s\n", tree_.hosts.size(),
              tree_.hosts.size() == 1 ? "" : "s", opts_.sysfs.c_str());
  // Seconds to milliseconds: the smallest interval main accepts, 0.05, becomes 50.
  set_tick(int64_t(opts_.poll_seconds * 1000));
  return true;
}

drvside::drv_verdict kfc_server::answer(const drvside::drv_request& rq, drvside::drv_answer* out,
                                        std::string* why) {
  kfc_reply r;
  // Answers from the snapshot of the latest scan; the outcome then decides between an answer, a
  // refused send with a reason in *why, and silence.
  kfc_outcome o =
      answer_request({tree_, log_, opts_.allow_sets}, {rq.dst, rq.msg_num, rq.data, rq.len}, &r);
  const char* name = fm_name(rq.msg_num);
  switch (o) {
    case kfc_outcome::answered:
      out->msg_num = r.msg_num;
      out->data = std::move(r.data);
      return drvside::drv_verdict::answer;
    case kfc_outcome::set_refused:
      // Sent before the branch below, so a refused set is reported whichever way the requester
      // learns of it.
      event(KFC_EVENT_WARNING, std::string("set refused: ") + name + ": " + r.why);
      // Where the confirmation has a status word it says so; elsewhere the send is refused.
      if (fm_find(rq.msg_num)->family == FM_FCPH || rq.msg_num == ZUL_FCP) {
        out->msg_num = r.msg_num;
        out->data = std::move(r.data);
        return drvside::drv_verdict::answer;
      }
      *why = "set refused: " + r.why;
      return drvside::drv_verdict::refused;
    case kfc_outcome::not_supported:
      *why = "not supported on Linux or not readable";
      return drvside::drv_verdict::refused;
    case kfc_outcome::no_component:
      *why = r.why;
      return drvside::drv_verdict::silent;
  }
  // Each case above returns; this covers a value outside the listed ones.
  return drvside::drv_verdict::silent;
}

std::map<std::string, kfc_server::host_seen> kfc_server::look() {
  std::map<std::string, host_seen> now;
  for (const kfc_host& h : tree_.hosts) {
    // Creates the entry even when the host's files cannot be read. The fields then stay empty, and
    // the host does not look as if it had gone away.
    host_seen& s = now[h.name];
    std::string why;
    if (auto t = read_attr(h.fc_dir + "/port_state", &why)) s.online = parse_port_state(*t);
    for (const kfc_rport& r : h.rports) s.rports.insert(r.port_wwn);
    if (auto t = read_attr(h.fc_dir + "/statistics/seconds_since_last_reset", &why))
      s.since_reset = parse_hex64(*t);
  }
  return now;
}

void kfc_server::event(uint32_t msgclass, const std::string& text) {
  std::fprintf(stderr, "kavfcd: event %u: %s\n", msgclass, text.c_str());
  std::fflush(stderr);
  // Zeroed first, because the whole struct is sent, including the bytes behind the text. snprintf
  // cuts a text that is too long and still terminates it.
  fc_log_msg_s m{};
  m.msgclass = msgclass;
  std::snprintf(m.msgbuf, sizeof(m.msgbuf), "%s", text.c_str());
  std::vector<uint8_t> d(sizeof(m));
  std::memcpy(d.data(), &m, sizeof(m));
  deliver_to_all(FC_LOG_MSG, d, false);
}

// Rescans the tree, compares the result with seen_ by adapter name and reports each difference as
// an event.
void kfc_server::tick() {
  tree_ = scan_tree(opts_.sysfs, log_);
  std::map<std::string, host_seen> now = look();
  for (auto& [name, s] : now) {
    auto before = seen_.find(name);
    if (before == seen_.end()) {
      event(KFC_EVENT_INFO, name + ": adapter port appeared");
      // There is no earlier state to compare with, so the remote ports of a new host are not
      // announced one by one.
      continue;
    }
    const host_seen& b = before->second;
    // Needs a known state in both polls: a port_state that cannot be read is not taken for a link
    // that went down.
    if (s.online && b.online && *s.online != *b.online)
      event(*s.online ? KFC_EVENT_INFO : KFC_EVENT_WARNING,
            name + (*s.online ? ": link up" : ": link down"));
    for (const wwn_t& w : s.rports)
      if (!b.rports.count(w)) event(KFC_EVENT_INFO, name + ": remote port " + wwn_hex(w) + " appeared");
    for (const wwn_t& w : b.rports)
      if (!s.rports.count(w))
        event(KFC_EVENT_WARNING, name + ": remote port " + wwn_hex(w) + " went away");
    // The value counts seconds upwards, so a smaller one means a restart: 500 in one poll and 1 in
    // the next is reported.
    if (s.since_reset && b.since_reset && *s.since_reset < *b.since_reset)
      event(KFC_EVENT_INFO, name + ": statistics reset");
  }
  for (auto& [name, b] : seen_)
    if (!now.count(name)) event(KFC_EVENT_WARNING, name + ": adapter port went away");
  // Last, because the loops above still read the old state through references into seen_.
  seen_ = std::move(now);
}

}  // namespace kavfcd
