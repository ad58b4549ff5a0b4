// Kept apart from the termios code: the kernel's termios2 header, which
// reports speeds outside the B-constants, clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

#include "program/pseudo_terminal.h"

namespace tav::sim {

int readLineSpeed(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    }
    return static_cast<int>(tio.c_ospeed);
}

}  // namespace tav::sim
