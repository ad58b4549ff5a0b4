#include "aux/file_access.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "aux/wide_text.h"

namespace tav {

// Binary, or the C runtime would turn CR LF into LF and stop at a Ctrl-Z.
// Through the wide call: the name is UTF-8, which the narrow one would read
// in the local code page.
int openForWholeRead(const std::string& path) {
    const std::wstring name = wideFromUtf8(path);
    const int fd = ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) {
        // Windows refuses to open a folder as a file ("access denied");
        // say what it is instead, as a POSIX system does once it is open.
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}

bool othersMayAccess(const struct stat&) {
    return false;
}

}  // namespace tav
