// Kept apart from the termios code: the kernel's termios2 header, which
// allows speeds outside the B-constants, clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

namespace tav {

void setLineSpeed(int fd, int baudrate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    }
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = static_cast<speed_t>(baudrate);
    tio.c_ospeed = static_cast<speed_t>(baudrate);
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCSETS2");
    }
}

}  // namespace tav
