#include "aux/wide_text.h"

#include <windows.h>

#include <climits>

namespace tav {
namespace {

// The conversion functions count in int; no text of ours comes near the limit,
// and one that did would be cut rather than overflow the count.
int lengthOf(size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty())
        return {};
    // No WC_ERR_INVALID_CHARS: a lone surrogate becomes U+FFFD, not a failure.
    const int length = lengthOf(text.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty())
        return {};
    // No MB_ERR_INVALID_CHARS: bytes that are not UTF-8 become U+FFFD.
    const int length = lengthOf(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

}  // namespace tav
