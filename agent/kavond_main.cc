// kavond: the Fibre Channel management agent.
#include "kavond.h"

int main(int argc, char** argv) {
  return kavond_main(argc, argv);
}
