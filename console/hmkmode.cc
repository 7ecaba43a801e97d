// How the console runs: see hmkmode.h.
#include "console/hmkmode.h"

char pname[128];
int opt_scm;
int opt_exm;
int opt_qt;
int prmpt;
char prompt[32];
