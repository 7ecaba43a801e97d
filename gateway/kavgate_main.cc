// kavgate: the HTTP gateway to kavond agents. Reads its options, targets file and web
// configuration, binds its ports and serves until SIGINT or SIGTERM; SIGHUP reads both files
// again at once. Signals are taken by one thread with sigwait, every other thread blocks them.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "gateway/logger.h"
#include "gateway/options.h"
#include "gateway/server.h"
#include "gateway/targets.h"
#include "gateway/webconfig.h"
#include "gateway/webroot.h"

#ifndef KAVON_VERSION
#define KAVON_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "kavgate: %s\nTry 'kavgate --help'.\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavgate;
  std::string error;
  std::optional<Options> opt = parse_options({argv + 1, argv + argc}, &error);
  if (!opt) return usage_error(error);
  if (opt->help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (opt->version) {
    std::printf("kavgate %s\n", KAVON_VERSION);
    return 0;
  }
  if (opt->targets_file.empty() && !opt->any_target)
    return usage_error("nothing may be probed: give --targets FILE or --any-target");

  Logger log(opt->log_level, opt->log_format);
  for (const std::string& w : opt->warnings) log.log(LogLevel::warn, w);

  std::optional<WebConfig> web;
  if (!opt->web_config_file.empty()) {
    web = load_web_config(opt->web_config_file, &error);
    if (!web) {
      std::fprintf(stderr, "kavgate: %s: %s\n", opt->web_config_file.c_str(), error.c_str());
      return kExitFailure;
    }
  }

  std::unique_ptr<TargetsFile> targets;
  if (!opt->targets_file.empty()) {
    targets = std::make_unique<TargetsFile>(opt->targets_file);
    if (!targets->load(&error)) {
      std::fprintf(stderr, "kavgate: %s: %s\n", opt->targets_file.c_str(), error.c_str());
      return kExitFailure;
    }
  }
  std::optional<WebRoot> root;
  if (!opt->web_root.empty()) {
    root = WebRoot::open(opt->web_root);
    if (!root) return usage_error("--web-root " + opt->web_root + ": not a directory");
  } else {
    root = WebRoot::open(default_web_root());  // none: the built-in landing page
  }

  // Blocked here, before any thread starts, so every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  size_t count = targets ? targets->current()->size() : 0;
  bool tls = web && web->tls;
  bool users = web && !web->users.empty();
  Gateway gateway(*opt, std::move(targets), root, log, std::move(web));
  if (!gateway.bind(&error)) {
    std::fprintf(stderr, "kavgate: %s\n", error.c_str());
    return kExitFailure;
  }
  std::string urls;
  for (const ListenAddress& a : opt->listen)
    urls += (urls.empty() ? "" : " ") + std::string(tls ? "https://" : "http://") + a.text() + "/";
  std::printf("kavgate %s listening on %s (%zu targets%s%s%s%s; web root %s)\n", KAVON_VERSION,
              urls.c_str(), count, opt->targets_file.empty() ? "" : " from ",
              opt->targets_file.c_str(), opt->any_target ? ", any target allowed" : "",
              users ? ", users required" : "", root ? root->dir().c_str() : "built in");
  std::fflush(stdout);

  std::atomic<bool> stopping = false;
  std::thread waiter([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        std::string why;
        gateway.reload(&why);  // failures are logged
        continue;
      }
      stopping = true;
      gateway.stop();
      return;
    }
  });
  gateway.run();
  // run() also ends when the listening socket fails; the waiter then needs a signal of its own.
  if (!stopping) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
