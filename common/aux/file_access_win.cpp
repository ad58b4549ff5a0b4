#include "aux/file_access.h"

#include <fcntl.h>
#include <io.h>

namespace tav {

// Binary, or the C runtime would turn CR LF into LF and stop at a Ctrl-Z.
int openForWholeRead(const std::string& path) {
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool othersMayAccess(const struct stat&) {
    return false;
}

}  // namespace tav
