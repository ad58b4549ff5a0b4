/*
 * Opens a raw pseudo-terminal pair at a given speed and can publish a device path under a symbolic
 * link for as long as an object lives. PseudoTerminal owns both descriptors, while DeviceLink owns
 * only a name in the file system and keeps no device open. A constructor that fails throws
 * std::system_error.
 */
#include "program/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "serialport/local_backend.h"

namespace tav::sim {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        throwErrno("tcgetattr");
    }
    ::cfmakeraw(&tio);
    // cfmakeraw sets neither of these: CLOCAL ignores the modem control lines, CREAD enables the
    // receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throwErrno("tcsetattr");
    }
}

// readlink writes no terminating zero, so the text's length comes from its result. A path that is
// missing or not a link gives an empty string.
std::string readLinkText(const std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t size = ::readlink(path.c_str(), buffer.data(), buffer.size());
    return size < 0 ? std::string() : std::string(buffer.data(), static_cast<size_t>(size));
}

}  // namespace

PseudoTerminal::PseudoTerminal(int baud) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        throwErrno("posix_openpt");
    }
    try {
        // The slave cannot be opened before the master has unlocked it.
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throwErrno("grantpt/unlockpt");
        }
        char name[256];
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            throwErrno("ptsname_r");
        }
        slavePath_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            throwErrno("open " + slavePath_);
        }
        makeRaw(slave_);
        makeRaw(master_);
        setLineSpeed(slave_, baud);
        if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
            throwErrno("fcntl");
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so what was opened is closed
        // here; slave_ is still -1 if the failure came before its open.
        if (slave_ >= 0)
            ::close(slave_);
        ::close(master_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    ::close(slave_);
    ::close(master_);
}

int PseudoTerminal::hostSpeed() const {
    return readLineSpeed(slave_);
}

DeviceLink::DeviceLink(std::string target, std::string path)
    : target_(std::move(target)), path_(std::move(path)) {
    // lstat looks at the link itself, so a leftover link whose device is gone is still found.
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            throw std::system_error(EEXIST, std::generic_category(),
                                    path_ + " exists and is not a symbolic link");
        }
        ::unlink(path_.c_str());
    }
    if (::symlink(target_.c_str(), path_.c_str()) != 0) {
        throwErrno("symlink " + path_);
    }
}

DeviceLink::~DeviceLink() {
    // A link that by now leads to another target is left in place.
    if (readLinkText(path_) == target_) {
        ::unlink(path_.c_str());
    }
}

}  // namespace tav::sim
