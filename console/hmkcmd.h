// The console's command interpreter: options, the three modes, the
// tokenizer and the command table. The mode the options choose is kept in
// hmkmode.h, where the pager reads it too.
#pragma once

// A command: name, handler, argument text (non-empty: takes the next token),
// help text, and whether the argument may be left out (the handler then gets
// null). The table ends with a row without name.
struct CmdEntry {
  const char* name;
  int (*handler)(char* arg);
  const char* argText;
  const char* help;
  bool argOptional;
};
extern const CmdEntry cmds[];

// Splits line in place into at most max tokens; returns their number.
int str2toks(char* line, char** tokens, int max);
// Runs the commands of a token list.
void hmkDispatch(char** tokens, int count);

[[noreturn]] void hmkconUsage();
int hmkconMain(int argc, char** argv);
