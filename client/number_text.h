// Numbers the clients read: a number typed by the user is checked whole, so
// that "x", "12ab" or "" are refused instead of read as 0 or 12; a count that
// the agent replies is read in the strtoul manner, as the agent's texts ask.
#pragma once

// Reads all of text as a number in the base its prefix gives ("0x"
// hexadecimal, a leading "0" octal, else decimal), after an optional sign.
// Returns false, leaving value alone, for an empty text, a text without
// digits or with anything after them. Values beyond a long long read as its
// limits, so they stay out of every range.
bool wholeNumber(const char* text, long long* value);

// An agent's count reply: its leading digits (base 0); no digits, or a
// negative number, count 0. Counts beyond the type read as its largest value.
unsigned long long replyCount(const char* reply);
