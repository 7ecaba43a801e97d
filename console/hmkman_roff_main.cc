// Writes the console's manual page text as a roff page (hmkcon.1), so the
// installed page and the "man" command share one text and cannot drift.
#include <cstdio>
#include <string_view>

#include "console/hmkman.h"

namespace {

// A heading is a line of capitals and blanks at the left margin.
bool is_heading(std::string_view line) {
  if (line.empty() || line[0] == ' ') return false;
  for (char c : line)
    if (!(c == ' ' || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

void put_text_line(std::string_view line) {
  // The body is indented by five blanks; man indents sections itself.
  if (line.substr(0, 5) == "     ") line.remove_prefix(5);
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) std::fputs("\\&", stdout);
  for (char c : line) {
    if (c == '\\')
      std::fputs("\\e", stdout);
    else if (c == '-')
      std::fputs("\\-", stdout);
    else
      std::fputc(c, stdout);
  }
  std::fputc('\n', stdout);
}

}  // namespace

int main() {
  std::puts(".TH HMKCON 1 \"December 2026\" \"kavond 3.3 Build 40\" \"User Commands\"");
  std::string_view text(hmkMan);
  bool in_section = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (is_heading(line)) {
      std::printf(".SH %.*s\n.nf\n", static_cast<int>(line.size()), line.data());
      in_section = true;
    } else if (in_section) {
      put_text_line(line);
    }
  }
  std::puts(".fi");
  return 0;
}
