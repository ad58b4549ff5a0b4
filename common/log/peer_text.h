// Text that came from the other end of a connection, made safe to log: a
// peer must not be able to forge log lines (line ends), drive a terminal
// that shows the log (escape sequences), reorder what a line shows (bidi
// overrides), make the log file binary (NUL, invalid UTF-8) or fill it
// (length).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::log {

// Peer texts longer than this are cut in logs and echoed answers.
inline constexpr size_t PEER_TEXT_MAX_CHARS = 200;

// \n, \r and \t as those two-character escapes, a backslash doubled, other
// control characters (C0, DEL, C1) and bytes that are not valid UTF-8 as
// \xNN, the line and paragraph separators and the bidirectional marks and
// overrides (U+2028, U+202E, ...) as \uNNNN; valid UTF-8 otherwise kept.
// Cut after maxBytes bytes of input, marked with "...".
std::string peerText(std::string_view text, size_t maxBytes = PEER_TEXT_MAX_CHARS);

// A peer's text that is shown as it is meant to look (the console output and
// log lines of a tool run on another host): only what could drive the
// terminal becomes \xNN, control characters (C0 but those in `allowed`, DEL,
// C1); the rest, bytes that are not UTF-8 too, is kept, uncut.
std::string terminalSafeText(std::string_view text, std::string_view allowed);

}  // namespace tav::log
