// Driver round trips per second.
//   driver_bench lib SOCKET N    N requests through the message library and ifcsim on SOCKET:
//                                FCPH_GET_PORT_SPEED_REQ out, its confirmation back; the
//                                requester waits in i_msg_wait, reading the confirmation
//                                itself, as the agent does
//   driver_bench pingpong N [CPU CPU2]
//                                N exchanges of the same sizes between two processes over a
//                                plain Unix-domain socket pair (the yardstick); with CPUs the
//                                first process runs on CPU, the second on CPU2
//   driver_bench handover N [CPU CPU2]
//                                the same ping-pong, but each answer is read by a second
//                                thread that wakes the requester through a condition
//                                variable, as the library's receive thread does: the
//                                difference to the plain ping-pong is what that wake-up costs
// With CPU, "lib" runs on that CPU (ifcsim is pinned by the caller).
// Prints the rate (round trips per second) as one integer.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fcmsg/fcmsg.h"
#include "imsg_lib/imsg_lib.h"

namespace {

std::mutex mu;
std::condition_variable cv;
uint64_t answers = 0;
std::atomic<uint64_t> answered{0};  // the same count, for the library's wait to read

void on_answer(uint32_t, user_msg_t* msg) {
  i_msg_free(msg);
  {
    std::lock_guard<std::mutex> l(mu);
    answers++;
    answered = answers;
  }
  cv.notify_one();  // after the unlock, as the agent's rendezvous does
}

int answer_came(void* want) {
  return answered.load() >= *static_cast<uint64_t*>(want);
}

// Pins the calling process (and the threads it makes later) to one CPU; -1 leaves it.
void pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof(set), &set) != 0) std::perror("driver_bench: sched_setaffinity");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int lib(const char* socket, long n) {
  setenv("IFC_DEVICE", socket, 1);
  if (!i_msg_init()) return 1;
  const uint32_t handle = 0x4B56B000;
  if (i_register_msg_handler(handle, "BENCH", nullptr, on_answer) != iSuccess) return 1;
  const fm_msg_def& m = *fm_find(FCPH_GET_PORT_SPEED_REQ);
  const uint8_t port[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x23, 0x45};
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) {
    uint8_t* d = static_cast<uint8_t*>(i_msg_alloc(m.size, m.size, 0));
    if (!d) return 1;
    fm_put_u32(d, FM_FCPH_CODE, m.request);
    fm_put_bytes(d, *fm_req_field(m, FR_PORT_WWN), port);
    i_send_msg_by_name(m.dest, handle, m.request, d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint64_t want = uint64_t(i) + 1;
    i_msg_wait(deadline, answer_came, &want);
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_until(l, deadline, [&] { return answers > uint64_t(i); })) {
      std::fprintf(stderr, "driver_bench: no answer to request %ld\n", i);
      return 1;
    }
  }
  double s = seconds_since(t0);
  std::printf("%ld\n", long(n / s));
  i_deregister_msg_handler(handle);
  i_msg_done();
  return 0;
}

bool xfer(int fd, char* buf, size_t n, bool out) {
  size_t done = 0;
  while (done < n) {
    ssize_t r =
        out ? send(fd, buf + done, n - done, MSG_NOSIGNAL) : recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// The same bytes as a library round trip carries: a request frame with header and data,
// and an answer frame with descriptor, header and data.
constexpr size_t kReq = 8 + 96 + 256, kAns = 8 + 20 + 96 + 256;

// Waits in poll before reading, as the library's receive thread does.
bool recv_polled(int fd, char* buf, size_t n) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, -1) == 1 && xfer(fd, buf, n, false);
}

int pingpong(long n, int cpu, int cpu2, bool handover) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    pin(cpu2);
    close(sv[0]);
    char buf[1024] = {};
    for (;;) {
      if (!xfer(sv[1], buf, kReq, false) || !xfer(sv[1], buf, kAns, true)) _exit(0);
    }
  }
  pin(cpu);
  close(sv[1]);
  char buf[1024] = {};
  std::thread receiver;
  std::atomic<bool> failed{false};
  if (handover) {
    receiver = std::thread([&] {
      char in[1024];
      for (long i = 0; i < n; i++) {
        bool ok = recv_polled(sv[0], in, kAns);
        if (!ok) failed = true;
        {
          std::lock_guard<std::mutex> l(mu);
          answers++;
        }
        cv.notify_one();
        if (!ok) return;
      }
    });
  }
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n && !failed; i++) {
    if (!xfer(sv[0], buf, kReq, true)) return 1;
    if (!handover) {
      if (!xfer(sv[0], buf, kAns, false)) return 1;
      continue;
    }
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return answers > uint64_t(i); });
  }
  double s = seconds_since(t0);
  if (receiver.joinable()) receiver.join();
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  if (failed) return 1;
  std::printf("%ld\n", long(n / s));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "lib") == 0) {
    pin(argc == 5 ? std::atoi(argv[4]) : -1);
    return lib(argv[2], std::atol(argv[3]));
  }
  bool handover = argc > 1 && std::strcmp(argv[1], "handover") == 0;
  if ((argc == 3 || argc == 5) && (handover || std::strcmp(argv[1], "pingpong") == 0))
    return pingpong(std::atol(argv[2]), argc == 5 ? std::atoi(argv[3]) : -1,
                    argc == 5 ? std::atoi(argv[4]) : -1, handover);
  std::fprintf(stderr,
               "usage: driver_bench lib SOCKET N [CPU] | driver_bench pingpong|handover N [CPU "
               "CPU2]\n");
  return 2;
}
