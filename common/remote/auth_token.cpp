/*
 * Gets a bearer token from a file or the environment, writes and reads it as a header value, and
 * compares two secrets. readTokenFile first checks the open descriptor and then the text, and
 * closes the descriptor before it looks at the text. The first check that fails ends the work with
 * a reason built by refused(), so a result holds a token or an error, or neither when the
 * environment names no token.
 */
#include "remote/auth_token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "aux/environment.h"
#include "aux/file_access.h"

namespace tav {
namespace {

// A token file holds one short line; anything much larger is not one.
constexpr off_t kMaxTokenFileBytes = 4096;
constexpr std::string_view kBearer = "Bearer ";
// Windows editors start a UTF-8 file with a byte order mark; it is no part
// of the token. A UTF-16 file (PowerShell 5's "Out-File") is no text of ours.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

// Only the end is trimmed: blanks at the start stay part of the token.
std::string trimmedEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

TokenResult refused(const std::string& path, const std::string& why) {
    return {std::nullopt, "token file " + path + ": " + why};
}

}  // namespace

TokenResult readTokenFile(const std::string& path, bool requirePrivate) {
    const int fd = openForWholeRead(path);
    if (fd < 0) {
        return refused(path, openFailureText(errno));
    }
    // Asks about the open descriptor rather than the path, so that the checks and the read concern
    // the same file even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused(path, "not a regular file");
    }
    if (requirePrivate && othersMayAccess(info)) {
        ::close(fd);
        return refused(path, "users other than its owner may read or change it (make it mode 600)");
    }
    if (info.st_size > kMaxTokenFileBytes) {
        ::close(fd);
        return refused(path, "too large for a token");
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0) {
        return refused(path, std::strerror(errno));
    }
    // read may deliver less than st_size, for instance when the file shrank after fstat; the
    // unused zero bytes must not end up in the token.
    text.resize(static_cast<size_t>(got));
    if (text.starts_with(kUtf16LittleMark) || text.starts_with(kUtf16BigMark)) {
        return refused(path, "saved as UTF-16: save it as UTF-8 text");
    }
    if (text.starts_with(kUtf8Mark)) {
        text.erase(0, kUtf8Mark.size());
    }
    text = trimmedEnd(std::move(text));
    if (text.empty()) {
        return refused(path, "empty");
    }
    // Line ends at the end are gone by now, so "abc\n" passes and "abc\ndef" is refused.
    if (text.find_first_of("\r\n") != std::string::npos) {
        return refused(path, "more than one line");
    }
    return {std::move(text), {}};
}

TokenResult clientTokenFromEnvironment() {
    if (auto token = environmentText(TOKEN_ENV)) {
        return {std::move(*token), {}};
    }
    if (const auto file = environmentText(TOKEN_FILE_ENV)) {
        return readTokenFile(*file, false);
    }
    return {};
}

bool sameSecret(std::string_view presented, std::string_view expected) {
    // Comparing digests makes the time independent of the lengths as well.
    std::array<unsigned char, SHA256_DIGEST_LENGTH> a{};
    std::array<unsigned char, SHA256_DIGEST_LENGTH> b{};
    SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a.data());
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b.data());
    // Both digests have the same size whatever the inputs, and CRYPTO_memcmp goes through all of
    // it instead of stopping at the first difference.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearerAuthorization(std::string_view token) {
    return std::string(kBearer) + std::string(token);
}

// The result is a view into authorization, whose text must outlive it. "bearer abc" gives "abc";
// "Bearer " alone gives an empty view, not none.
std::optional<std::string_view> bearerToken(std::string_view authorization) {
    if (authorization.size() < kBearer.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kBearer.size(); ++i) {
        const char c = authorization[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const char want = kBearer[i];
        const char wantLower =
            (want >= 'A' && want <= 'Z') ? static_cast<char>(want - 'A' + 'a') : want;
        if (lower != wantLower) {
            return std::nullopt;
        }
    }
    return authorization.substr(kBearer.size());
}

}  // namespace tav
