// kavctl's commands: each builds its requests, sends them through the client library
// and prints the replies; the result is the exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kavctl/args.h"

namespace kavctl {

// Runs the parsed command line; returns the exit status.
int run(const Options& options);

// The whole program: argv parsed, run, usage errors reported.
int main_with(const std::vector<std::string>& argv);

// "NAME;VALUE;NAME;VALUE" lists (STATS, CONFIG) as pairs in their order, names without
// the blank that "FCGET " carries on the wire.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& reply);
// The same as aligned "NAME  VALUE" lines.
std::string pairs_text(const std::string& reply);

}  // namespace kavctl
