// kavfcd: the Fibre Channel driver side for real adapters, read from the kernel's sysfs.
//   kavfcd [--sysfs ROOT] [--socket PATH] [--poll SECONDS] [--allow-sets] [-v]
//   kavfcd --mapping | --help | --version
// Exit status: 0 after SIGINT or SIGTERM, 1 when the tree or the socket fails, 2 for a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kavfcd/server.h"

namespace {

const char kUsage[] =
    "usage: kavfcd [--sysfs ROOT] [--socket PATH] [--poll SECONDS] [--allow-sets] [-v]\n"
    "  --sysfs ROOT     the sysfs tree to read (default /sys)\n"
    "  --socket PATH    the driver socket kavond's IFC_DEVICE names (default\n"
    "                   /run/kavfcd/ifc.sock, mode 0660)\n"
    "  --poll SECONDS   how often the tree is read for changes (default 2)\n"
    "  --allow-sets     carry out the sets that have a kernel counterpart (link reset)\n"
    "  -v               trace every request on standard output\n"
    "  --mapping        print where each message's value comes from (a Markdown table)\n"
    "  --help, --version\n";

// Returns the exit status for a usage error, so that main can end with "return usage(...)". The
// text goes to standard error, while --help prints the same text on standard output and exits with
// 0.
int usage(const char* why) {
  std::fprintf(stderr, "kavfcd: %s\n%s", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kavfcd::kfc_options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again as an option. False when no argument is left or the value is empty.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return !out->empty();
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--mapping") {
      // Printed while the arguments are still being read: no server exists yet and no sysfs tree
      // is needed.
      std::printf("| message or FCP object | from the kernel's sysfs |\n|---|---|\n");
      for (const kavfcd::kfc_source& r : kavfcd::mapping_rows())
        std::printf("| `%s` | %s |\n", r.what, r.source);
      return 0;
    } else if (a == "--version") {
      std::printf("kavfcd %s\n", KAVON_VERSION);
      return 0;
    } else if (a == "--sysfs") {
      if (!value(&o.sysfs)) return usage("--sysfs needs a directory");
    } else if (a == "--socket") {
      if (!value(&o.socket)) return usage("--socket needs a path");
    } else if (a == "--poll") {
      char* end = nullptr;
      if (!value(&v)) return usage("--poll needs a number of seconds");
      // strtod leaves end at the first character it could not use, so "2s" is refused for its "s"
      // and "abc" for its "a".
      o.poll_seconds = std::strtod(v.c_str(), &end);
      // The range is written as a negated "inside" test because strtod also accepts "nan": both
      // comparisons are false for it, so it is refused too.
      if (*end || !(o.poll_seconds >= 0.05 && o.poll_seconds <= 3600))
        return usage("--poll: seconds between 0.05 and 3600");
    } else if (a == "--allow-sets") {
      o.allow_sets = true;
    } else if (a == "-v") {
      o.verbose = true;
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  // Reached only when every argument has been accepted.
  kavfcd::kfc_server server(o);
  if (!server.start()) return 1;
  return server.run();
}
