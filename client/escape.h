// What an agent sends, made safe for a terminal. Replies are outside text: a value that
// holds an escape sequence could retitle the terminal, move the cursor or overwrite lines,
// and a direction override could make a line read other than it is. On a terminal the
// clients show such characters as escapes; into a pipe or a file the bytes go unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kavclient {

// text with every C0 control character but the tab (and the line feed where keep_lf),
// DEL and a lone byte 0x80 to 0x9F (a C1 control in an 8-bit encoding) written as
// "\xNN", and the C1 controls U+0080 to U+009F and the direction marks, embeddings,
// overrides and isolates (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) in UTF-8
// written as "\uNNNN". Everything else, other UTF-8 included, stays as it is; the
// "\uNNNN" form keeps JSON text JSON.
std::string terminal_text(std::string_view text, bool keep_lf = true);

// Whether a stream on the descriptor fd gets terminal_text: it is a terminal and the
// bytes were not asked for.
bool escapes_for(int fd, bool raw_bytes);

}  // namespace kavclient
