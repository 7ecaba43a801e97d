// kavgate's probe, blocking against asynchronous, in one process: the CPU per probe of one
// agent (probes one after another, each way), then what many probes of targets that accept
// and never answer hold while in flight: threads, resident memory and descriptors, for the
// engine on one thread against one blocking probe per thread.
// Usage: scan_bench AGENT_PORT PROBES SILENT
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/scan_async.h"
#include "gateway/probe.h"
#include "tests/support/black_holes.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::string(key).size(), nullptr, 10);
  }
  return -1;
}

int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct Held {
  int threads;
  long rss_kb;
  int fds;
};
Held held() {
  return {e2e::threads_of_this_process(), status_kb("VmRSS:"), open_fds()};
}

bool probe_async(kavclient::ScanEngine& engine, const std::string& address,
                 kavgate::CounterExtender& counters) {
  std::promise<bool> ok;
  kavgate::probe_agent_async(engine, address, counters, Clock::now() + std::chrono::seconds(30),
                             [&ok](kavgate::ProbeOutcome o) {
                               ok.set_value(o.result == kavgate::ProbeResult::success);
                             });
  return ok.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scan_bench AGENT_PORT PROBES SILENT\n");
    return 2;
  }
  std::string agent = "127.0.0.1:" + std::string(argv[1]);
  int probes = std::atoi(argv[2]);
  int silent = std::atoi(argv[3]);
  rlimit fd_limit{};
  getrlimit(RLIMIT_NOFILE, &fd_limit);
  fd_limit.rlim_cur = fd_limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &fd_limit);

  // CPU per probe, each way.
  kavclient::ScanEngine engine(1);
  kavgate::CounterExtender sync_counters, async_counters;
  if (kavgate::probe_agent(agent, sync_counters, Clock::now() + std::chrono::seconds(30)).result !=
          kavgate::ProbeResult::success ||
      !probe_async(engine, agent, async_counters)) {
    std::printf("scan_bench: the agent's probe failed\n");
    return 1;
  }
  double c0 = cpu_seconds();
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < probes; ++i)
    kavgate::probe_agent(agent, sync_counters, Clock::now() + std::chrono::seconds(30));
  double c1 = cpu_seconds();
  Clock::time_point t1 = Clock::now();
  for (int i = 0; i < probes; ++i) probe_async(engine, agent, async_counters);
  double c2 = cpu_seconds();
  Clock::time_point t2 = Clock::now();
  auto ms = [probes](double s) { return s / probes * 1000; };
  double sync_cpu = ms(c1 - c0), async_cpu = ms(c2 - c1);
  std::printf("probe of the default topology: blocking %.3f ms CPU, %.3f ms wall; asynchronous "
              "%.3f ms CPU, %.3f ms wall; CPU ratio asynchronous / blocking %.3f\n",
              sync_cpu, ms(std::chrono::duration<double>(t1 - t0).count()), async_cpu,
              ms(std::chrono::duration<double>(t2 - t1).count()), async_cpu / sync_cpu);

  // Silent targets in flight.
  e2e::BlackHoles holes(silent);
  if (holes.ports().size() != static_cast<size_t>(silent)) {
    std::printf("scan_bench: could not listen on %d ports\n", silent);
    return 1;
  }
  std::vector<kavgate::CounterExtender> per_target(static_cast<size_t>(silent));
  Held async_before = held();
  std::vector<std::shared_ptr<kavclient::ScanHandle>> handles;
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (size_t i = 0; i < holes.ports().size(); ++i)
    handles.push_back(kavgate::probe_agent_async(
        engine, "127.0.0.1:" + std::to_string(holes.ports()[i]), per_target[i],
        Clock::now() + std::chrono::minutes(5), [ended](kavgate::ProbeOutcome) { ++*ended; }));
  while (engine.scans() > 0 && held().fds - async_before.fds < silent)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every REV sent and waiting
  Held async_held = held();
  // The live agent's probes on the same engine thread, beside them.
  Clock::time_point l0 = Clock::now();
  for (int i = 0; i < probes; ++i) probe_async(engine, agent, async_counters);
  double beside_ms = ms(std::chrono::duration<double>(Clock::now() - l0).count());
  bool async_waiting = *ended == 0;
  Clock::time_point cancel_start = Clock::now();
  for (auto& h : handles) h->cancel();
  while (*ended < silent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double cancel_ms = std::chrono::duration<double, std::milli>(Clock::now() - cancel_start).count();

  Held sync_before = held();
  std::vector<std::thread> blocking;
  Clock::time_point until = Clock::now() + std::chrono::seconds(3);
  for (size_t i = 0; i < holes.ports().size(); ++i)
    blocking.emplace_back([&, i] {
      kavgate::probe_agent("127.0.0.1:" + std::to_string(holes.ports()[i]), per_target[i], until);
    });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Held sync_held = held();
  for (std::thread& t : blocking) t.join();

  double alone_ms = ms(std::chrono::duration<double>(t2 - t1).count());
  std::printf("the live agent's asynchronous probe beside %d silent targets in flight: %.3f ms "
              "wall, alone %.3f ms; ratio beside / alone %.3f\n",
              silent, beside_ms, alone_ms, beside_ms / alone_ms);
  std::printf("%d silent targets in flight: asynchronous (one engine thread) %+d threads, %+ld kB "
              "resident, %+d descriptors, all %s, ended %.1f ms after cancel; blocking (a thread "
              "each) %+d threads, %+ld kB resident, %+d descriptors\n",
              silent, async_held.threads - async_before.threads,
              async_held.rss_kb - async_before.rss_kb, async_held.fds - async_before.fds,
              async_waiting ? "waiting" : "NOT all waiting", cancel_ms,
              sync_held.threads - sync_before.threads, sync_held.rss_kb - sync_before.rss_kb,
              sync_held.fds - sync_before.fds);
  return async_waiting ? 0 : 1;
}
