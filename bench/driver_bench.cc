// Driver round trips per second.
//   driver_bench lib SOCKET N    N requests through the message library and ifcsim on SOCKET:
//                                FCPH_GET_PORT_SPEED_REQ out, its confirmation back; the
//                                requester waits on a condition variable, as the agent does
//   driver_bench pingpong N      N exchanges of the same sizes between two processes over a
//                                plain Unix-domain socket pair (the yardstick)
// Prints the rate (round trips per second) as one integer.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fcmsg/fcmsg.h"
#include "imsg_lib/imsg_lib.h"

namespace {

std::mutex mu;
std::condition_variable cv;
uint64_t answers = 0;

void on_answer(uint32_t, user_msg_t* msg) {
  i_msg_free(msg);
  std::lock_guard<std::mutex> l(mu);
  answers++;
  cv.notify_one();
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
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return answers > uint64_t(i); })) {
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
int pingpong(long n) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  const size_t req = 8 + 96 + 256, ans = 8 + 20 + 96 + 256;
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char buf[1024] = {};
    for (;;) {
      if (!xfer(sv[1], buf, req, false) || !xfer(sv[1], buf, ans, true)) _exit(0);
    }
  }
  close(sv[1]);
  char buf[1024] = {};
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++)
    if (!xfer(sv[0], buf, req, true) || !xfer(sv[0], buf, ans, false)) return 1;
  double s = seconds_since(t0);
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  std::printf("%ld\n", long(n / s));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "lib") == 0) return lib(argv[2], std::atol(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "pingpong") == 0) return pingpong(std::atol(argv[2]));
  std::fprintf(stderr, "usage: driver_bench lib SOCKET N | driver_bench pingpong N\n");
  return 2;
}
