// Peer names: one look-up thread, the look-ups it is asked for in order, and what it found
// kept for a while by address text, so that every later line of a peer without a reverse
// entry (or behind a silent name server) costs no wait at all.
#include "agent/server/peername.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr size_t PEER_NAME_ENTRIES = 4096;  // addresses kept; the finished ones go first

struct peer_entry {
  sockaddr_storage addr;
  socklen_t len = 0;
  bool done = false;
  bool found = false;
  std::string name;
  std::chrono::steady_clock::time_point asked;
};

// Never destroyed: the look-up thread waits on them as long as the process lives.
struct peer_names {
  std::mutex lock;
  std::condition_variable done;
  std::condition_variable asked;
  std::map<std::string, peer_entry> by_addr;
  std::deque<std::string> to_look_up;
  bool looker_started = false;
};

peer_names& names_state() {
  static peer_names* state = new peer_names;
  return *state;
}

void look_up_names() {
  peer_names& st = names_state();
  auto& names = st.by_addr;
  auto& to_look_up = st.to_look_up;
  std::unique_lock<std::mutex> hold(st.lock);
  for (;;) {
    st.asked.wait(hold, [&] { return !to_look_up.empty(); });
    std::string key = to_look_up.front();
    to_look_up.pop_front();
    auto it = names.find(key);
    if (it == names.end()) continue;
    sockaddr_storage addr = it->second.addr;
    socklen_t len = it->second.len;
    hold.unlock();
    char host[NI_MAXHOST];
    bool found = getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr,
                             0, NI_NAMEREQD) == 0;
    hold.lock();
    it = names.find(key);  // the table may have been pruned meanwhile
    if (it == names.end()) continue;
    it->second.done = true;
    it->second.found = found;
    if (found) it->second.name = host;
    st.done.notify_all();
  }
}

// The address as the look-up takes it and as it is written: IPv4-mapped addresses as IPv4.
void peer_plain(const sockaddr_storage& in, sockaddr_storage* out, socklen_t* len,
                std::string* text) {
  memset(out, 0, sizeof *out);
  char buf[INET6_ADDRSTRLEN] = "";
  if (in.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&in);
    if (!IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
      *reinterpret_cast<sockaddr_in6*>(out) = *s6;
      *len = sizeof(sockaddr_in6);
      inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf);
      *text = buf;
      return;
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    memcpy(&sin->sin_addr, &s6->sin6_addr.s6_addr[12], 4);
  } else {
    *reinterpret_cast<sockaddr_in*>(out) = *reinterpret_cast<const sockaddr_in*>(&in);
  }
  *len = sizeof(sockaddr_in);
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(out)->sin_addr, buf, sizeof buf);
  *text = buf;
}

void prune_names(std::map<std::string, peer_entry>& names) {
  for (auto it = names.begin(); it != names.end() && names.size() >= PEER_NAME_ENTRIES;)
    it = it->second.done ? names.erase(it) : std::next(it);
}

}  // namespace

void peer_name(const sockaddr_storage& addr, char* dest, size_t size) {
  sockaddr_storage plain;
  socklen_t len = 0;
  std::string key;
  peer_plain(addr, &plain, &len, &key);
  auto now = std::chrono::steady_clock::now();
  peer_names& st = names_state();
  auto& names = st.by_addr;
  std::unique_lock<std::mutex> hold(st.lock);
  if (!st.looker_started) {
    std::thread(look_up_names).detach();
    st.looker_started = true;
  }
  auto it = names.find(key);
  if (it != names.end() && it->second.done &&
      now - it->second.asked > std::chrono::seconds(PEER_NAME_KEEP_S)) {
    names.erase(it);
    it = names.end();
  }
  if (it == names.end()) {
    prune_names(names);
    peer_entry e;
    e.addr = plain;
    e.len = len;
    e.asked = now;
    it = names.emplace(key, e).first;
    st.to_look_up.push_back(key);
    st.asked.notify_one();
  }
  // A look-up asked for earlier and still out has had its time: no line waits for it again.
  auto until = it->second.asked + std::chrono::milliseconds(PEER_NAME_WAIT_MS);
  st.done.wait_until(hold, until, [&] {
    auto found = names.find(key);
    return found == names.end() || found->second.done;
  });
  it = names.find(key);
  if (it != names.end() && it->second.done && it->second.found)
    snprintf(dest, size, "%s", it->second.name.c_str());
  else
    snprintf(dest, size, "%s", key.c_str());
}
