/*
 * Words an errno value, with its own text for a folder.
 */
#include "aux/file_access.h"

#include <cerrno>
#include <cstring>

namespace tav {

std::string openFailureText(int error) {
    if (error == EISDIR)
        return "not a regular file";
    return std::strerror(error);
}

}  // namespace tav
