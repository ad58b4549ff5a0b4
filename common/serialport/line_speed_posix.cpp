// Kept apart from the termios code: the kernel's termios2 header, which
// allows speeds outside the B-constants, clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>

namespace tav {
namespace {

struct termios2 readSettings(int fd) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    }
    return tio;
}

void writeSettings(int fd, const struct termios2& tio) {
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCSETS2");
    }
}

void putSpeed(struct termios2& tio, int baudrate) {
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = static_cast<speed_t>(baudrate);
    tio.c_ospeed = static_cast<speed_t>(baudrate);
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
}

}  // namespace

void setLineSpeed(int fd, int baudrate) {
    struct termios2 tio = readSettings(fd);
    putSpeed(tio, baudrate);
    writeSettings(fd, tio);
}

// One termios2 write for the whole setup: going through <termios.h> would
// hand a speed set here (BOTHER) back to the kernel without its value.
void configureRawLine(int fd, int baudrate, bool evenParity) {
    struct termios2 tio = readSettings(fd);
    // Raw: no input or output processing, no echo, no signals, 8 bits.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (evenParity) {
        tio.c_cflag |= PARENB;
    }
    // With O_NONBLOCK and VMIN 1 an empty line reads as EAGAIN, never as 0.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    putSpeed(tio, baudrate);
    writeSettings(fd, tio);
}

}  // namespace tav
