/*
 * Opens files through open(2) and judges access by mode bits.
 */
#include "aux/file_access.h"

#include <fcntl.h>

namespace tav {

int openForWholeRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool othersMayAccess(const struct stat& info) {
    // Mode 0640 gives true, 0600 false.
    return (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace tav
