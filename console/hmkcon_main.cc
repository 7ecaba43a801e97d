#include <cstdio>

#include "console/hmkcmd.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return hmkconMain(argc, argv);
}
