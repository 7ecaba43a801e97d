// The console's pager: in USER mode it pauses for one typed character after
// every hmkLines lines that run through it; on a terminal the pause has a
// prompt, and "q" ends the listing.
#pragma once

#include <cstddef>

extern int hmkLines;  // page length
extern int hmkLine;   // lines printed since the last pause
// USER mode on a terminal: a pause shows "--More--" and reads one key
// without echo; "q" leaves the listing. Otherwise a pause waits silently for
// one character of standard input.
extern bool hmkMoreTerminal;

// Each returns false when the user left the listing at a pause (its caller
// stops it there), else true.
bool hmkPrintLine(const char* line, size_t len);
bool hmkPrintLine(const char* line);
// Prints text line by line through hmkPrintLine; text stays unchanged.
bool hmkMore(const char* text);
void hmkMoreSetLine(int count);
