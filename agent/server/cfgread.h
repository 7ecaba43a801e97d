// The readers of the settings (config.h): the command-line walk and the configuration
// file.
#pragma once

// Walks the command line (may read the configuration file, may exit).
void copt_walk(int argc, char** argv);

// Reads the configuration file; stops the program when it cannot be opened or is no
// regular file.
int config(const char* path);

// Prints the usage text and exits with status 0.
[[noreturn]] void usage(const char* name);
