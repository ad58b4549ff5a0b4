// Windows keeps its text in UTF-16 (the W functions); the programs keep
// theirs in UTF-8 everywhere, as their output and the wire protocol need it.
// Text crosses between the two here, at the calls into Windows: what Windows
// reports (port names, device descriptions, error messages) on its way in,
// names the user wrote on their way to CreateFileW. The A functions would
// pass through the local ANSI code page instead, which cannot hold most
// names and is not UTF-8 anyway.
//
// Defined for Windows only (wide_text_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace tav {

// An unpaired surrogate, which Windows lets into names, becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// Bytes that are not UTF-8 become U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

}  // namespace tav
