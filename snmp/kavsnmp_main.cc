// kavsnmp: an AgentX subagent of net-snmp's snmpd that answers the agent's object tree
// and the FC-MGMT-MIB through one kavond.

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <signal.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "snmp/cache.h"
#include "snmp/cmdline.h"
#include "snmp/subagent.h"

namespace {

constexpr char kAppName[] = "kavsnmp";

// SIGTERM, SIGINT and SIGHUP end the program, read as data on a descriptor in the loop
// rather than by an asynchronous handler.
int stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// net-snmp's own loop (agent_check_and_process) with the signal descriptor beside it.
void serve(int sigfd) {
  for (;;) {
    int numfds = 0, block = 1;
    fd_set fds;
    FD_ZERO(&fds);
    timeval tv{};
    snmp_select_info(&numfds, &fds, &tv, &block);
    FD_SET(sigfd, &fds);
    if (sigfd >= numfds) numfds = sigfd + 1;
    int n = select(numfds, &fds, nullptr, nullptr, block ? nullptr : &tv);
    if (n < 0) {
      if (errno == EINTR) continue;
      snmp_log_perror("select");
      return;
    }
    if (FD_ISSET(sigfd, &fds)) return;
    if (n > 0) {
      snmp_read(&fds);
    } else {
      snmp_timeout();
    }
    run_alarms();
    netsnmp_check_outstanding_agent_requests();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kavsnmp::Options opt;
  std::string why;
  if (!kavsnmp::parse_options(args, &opt, &why)) {
    fprintf(stderr, "kavsnmp: %s\n%s", why.c_str(), kavsnmp::kUsage);
    return 2;
  }
  if (opt.help) {
    fputs(kavsnmp::kUsage, stdout);
    return 0;
  }
  if (opt.version) {
    printf("kavsnmp %s\n", KAVON_VERSION);
    return 0;
  }
  int sigfd = stop_signals();
  if (sigfd < 0) {
    perror("kavsnmp: signalfd");
    return 1;
  }

  snmp_enable_stderrlog();
  // A subagent of the master agent; nothing of the machine's own configuration, MIB
  // files or saved state is read or written.
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                     opt.ping_seconds);
  if (!opt.agentx_socket.empty())
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          opt.agentx_socket.c_str());
  setenv("MIBS", "", 1);  // the subagent names objects by number only
  init_agent(kAppName);

  kavsnmp::CacheOptions co;
  co.budget = opt.budget;
  co.lifetime = opt.cache;
  co.parallel = opt.parallel;
  co.refresh = opt.refresh;
  kavsnmp::TreeCache cache(opt.agent, co);
  if (!kavsnmp::register_subtrees(cache, &why)) {
    fprintf(stderr, "kavsnmp: %s\n", why.c_str());
    return 1;
  }
  // Set again here: the agent's start-up may have put its own defaults in place.
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                     opt.ping_seconds);
  init_snmp(kAppName);
  snmp_log(LOG_INFO, "kavsnmp: answering through %s\n", opt.agent.text().c_str());
  serve(sigfd);
  snmp_shutdown(kAppName);
  close(sigfd);
  return 0;
}
