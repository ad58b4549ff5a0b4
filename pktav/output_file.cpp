/*
 * Puts bytes into a temporary file that mkstemp makes beside the target, then closes it and
 * renames it into place. All steps share error_: once a failure sets it, write and commit refuse
 * to run, so a caller can chain them and ask error() at the end. The destructor tidies up from
 * whatever state was reached.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tav::pktav {

namespace {

// What a file created with open(2) and the usual 0666 would get.
constexpr mode_t USUAL_FILE_MODE = 0666;

// umask(2) reports the mask only by replacing it, so it is 0 for the whole process until the
// second call restores it.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

PendingOutput::PendingOutput(std::filesystem::path final_path) : final_(std::move(final_path)) {
    const std::filesystem::path folder =
        final_.has_parent_path() ? final_.parent_path() : std::filesystem::path(".");
    // rename(2) cannot cross file systems, hence the target's own folder: out/a.bin gives
    // out/.a.bin.XXXXXX.
    std::string pattern = (folder / ("." + final_.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
        fail("cannot create a file in " + folder.string());
        return;
    }
    temporary_ = pattern;
    // mkstemp makes the file private to its owner; the output gets the mode
    // any other new file would.
    ::fchmod(fd_, USUAL_FILE_MODE & ~currentUmask());
}

PendingOutput::~PendingOutput() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // After a failed mkstemp temporary_ is still empty and there is nothing to remove.
    if (!committed_ && !temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

bool PendingOutput::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
}

bool PendingOutput::write(ByteView data) {
    if (error_) {
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail("cannot write " + temporary_.string());
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PendingOutput::commit() {
    if (error_) {
        return false;
    }
    const int fd = fd_;
    // Given up before closing, so that the destructor does not close the descriptor a second time,
    // even when close fails.
    fd_ = -1;
    if (::close(fd) != 0) {
        return fail("cannot write " + temporary_.string());
    }
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
        return fail("cannot create " + final_.string());
    }
    committed_ = true;
    return true;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView data) {
    PendingOutput output(path);
    if (!output.write(data) || !output.commit()) {
        return output.error();
    }
    return std::nullopt;
}

}  // namespace tav::pktav
