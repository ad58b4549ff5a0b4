/*
 * Loads an image file into memory and reports any obstacle as text, with an empty result meaning
 * success. The file is opened first and then examined through its descriptor, so the checks and
 * the read concern the same file even if the name is redirected meanwhile. The size found there
 * fixes the buffer, and the read loop confirms it.
 */
#include "image_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aux/file_access.h"
#include "ble.h"

namespace tav {
namespace {

// Closes a descriptor on every way out of a read.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> readImageFile(const std::string& filename, Bytes& data) {
    const FileDescriptor file(openForWholeRead(filename));
    if (file.get() < 0) {
        return openFailureText(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::string(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::string("not a regular file");
    }
    if (info.st_size == 0) {
        return std::string("the file is empty");
    }
    if (static_cast<uint64_t>(info.st_size) > BleClass::MAX_IMAGE_FILE_SIZE) {
        return "larger than " + std::to_string(BleClass::MAX_IMAGE_FILE_SIZE) + " bytes";
    }
    // The size may change under us: read no more than the cap allows, and
    // one byte past it to notice a file that grew beyond it.
    data.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    uint8_t probe = 0;
    while (true) {
        // A read may return less than asked, so the loop continues at done. With a 100-byte file,
        // once done is 100 the next read asks for one byte into probe: 0 means the end, 1 means
        // growth.
        uint8_t* into = done < data.size() ? data.data() + done : &probe;
        const size_t room = done < data.size() ? data.size() - done : 1;
        const ssize_t got = ::read(file.get(), into, room);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::string(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        if (done >= data.size()) {
            return std::string("the file grew while it was read");
        }
        done += static_cast<size_t>(got);
    }
    // On this failure data keeps its full size, so callers must not use it.
    if (done != data.size()) {
        return std::string("the file shrank while it was read");
    }
    return std::nullopt;
}

}  // namespace tav
