// File names travel through the programs as UTF-8 text (they come from the
// command line, go into messages and JSON). A std::filesystem::path made
// from a plain std::string reads it in the local code page on Windows, which
// cannot hold most names, and gives it back the same way; these go through
// UTF-8 on every platform. On POSIX systems both are the bytes unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tav {

inline std::filesystem::path pathFromUtf8(std::string_view name) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The name made absolute against the working folder, as the user would
// read it in a message; the name as given when that fails.
inline std::string absoluteUtf8(const std::string& name) {
    // Windows' long-path and device namespaces ("\\?\C:\...", "\\.\...")
    // are absolute already, and absolute() would take them apart.
    if (std::filesystem::path::preferred_separator == '\\' &&
        (name.starts_with("\\\\?\\") || name.starts_with("\\\\.\\")))
        return name;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(name), ec);
    return ec ? name : utf8FromPath(absolute);
}

}  // namespace tav
