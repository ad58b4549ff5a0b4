// Opening a file that is read whole into memory (an image, a token), the
// same way on each platform; the descriptor is read with read(2) and closed
// with close(2) (their Windows C runtime twins).
#pragma once

#include <sys/stat.h>

#include <string>

namespace tav {

// Opens path (UTF-8) read-only and in binary mode, without waiting for a
// FIFO's writer and without handing the descriptor on to child programs. -1
// with errno set on failure; EISDIR where the system will not open a folder.
int openForWholeRead(const std::string& path);

// Why openForWholeRead failed, for a message: "not a regular file" for a
// folder, as a descriptor's check says where a folder opens.
std::string openFailureText(int error);

// Whether users other than the file's owner may read or write it. Windows
// keeps no such mode bits (who may read a file is its access list's
// business): there, never.
bool othersMayAccess(const struct stat& info);

}  // namespace tav
