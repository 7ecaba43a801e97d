// How the console runs: its name, the mode its switches chose and the echo of
// script commands. Set by the command interpreter (hmkcmd) while it reads the
// command line; read by it and by the pager, which never pauses in SCRIPT mode.
#pragma once

extern char pname[128];
extern int opt_scm;  // SCRIPT mode, commands from standard input
extern int opt_exm;  // SCRIPT mode, commands from the rest of the command line
extern int opt_qt;   // quiet: no echo of script input
extern int prmpt;    // 1 while commands of the "-e" mode are echoed behind prompt
extern char prompt[32];
