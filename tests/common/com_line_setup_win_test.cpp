// The DCB a COM port is set up with. Windows' SetCommState refuses equal XON
// and XOFF characters, which Wine accepts: the set-up itself is checked here.
#include "serialport/com_line_setup_win.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace tav {
namespace {

// What a driver might report: its own special characters and limits.
DCB foundWithCharacters(char xon, char xoff) {
    DCB found{};
    found.DCBlength = sizeof found;
    found.BaudRate = 9600;
    found.ByteSize = 7;
    found.StopBits = TWOSTOPBITS;
    found.fOutxCtsFlow = TRUE;
    found.fRtsControl = RTS_CONTROL_HANDSHAKE;
    found.fOutX = TRUE;
    found.fInX = TRUE;
    found.XonChar = xon;
    found.XoffChar = xoff;
    found.XonLim = 2048;
    found.XoffLim = 1024;
    return found;
}

struct SetupCase {
    const char* what;
    std::optional<DCB> found;
    bool evenParity;
    char xon;
    char xoff;
    WORD xonLimit;
    WORD xoffLimit;
};

class ComLineSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ComLineSetup, IsOneWindowsAcceptsWithoutFlowControl) {
    const SetupCase& c = GetParam();
    const DCB state = comLineSetup(c.found, LineSettings{"COM3", 921600, c.evenParity});

    EXPECT_EQ(state.DCBlength, sizeof(DCB));
    EXPECT_EQ(state.XonChar, c.xon);
    EXPECT_EQ(state.XoffChar, c.xoff);
    EXPECT_NE(state.XonChar, state.XoffChar);
    EXPECT_EQ(state.XonLim, c.xonLimit);
    EXPECT_EQ(state.XoffLim, c.xoffLimit);

    EXPECT_EQ(state.BaudRate, 921600u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.StopBits, ONESTOPBIT);
    EXPECT_EQ(state.Parity, c.evenParity ? EVENPARITY : NOPARITY);
    EXPECT_EQ(state.fParity, c.evenParity ? 1u : 0u);
    EXPECT_EQ(state.fBinary, 1u);

    EXPECT_EQ(state.fOutX, 0u);
    EXPECT_EQ(state.fInX, 0u);
    EXPECT_EQ(state.fOutxCtsFlow, 0u);
    EXPECT_EQ(state.fOutxDsrFlow, 0u);
    EXPECT_EQ(state.fDsrSensitivity, 0u);
    EXPECT_EQ(state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));

    EXPECT_EQ(state.fErrorChar, 0u);
    EXPECT_EQ(state.fNull, 0u);
    EXPECT_EQ(state.fAbortOnError, 0u);
}

INSTANTIATE_TEST_SUITE_P(Setups, ComLineSetup,
                         ::testing::Values(
                             // The driver could not report the line: a set-up from scratch.
                             SetupCase{"nothing found", std::nullopt, false, kXonChar, kXoffChar,
                                       kXonLimit, kXoffLimit},
                             SetupCase{"nothing found even parity", std::nullopt, true, kXonChar,
                                       kXoffChar, kXonLimit, kXoffLimit},
                             // The driver's own characters and limits stay.
                             SetupCase{"driver characters kept", foundWithCharacters(0x01, 0x02),
                                       false, 0x01, 0x02, 2048, 1024},
                             // Some drivers report both characters as 0, a DCB Windows refuses.
                             SetupCase{"driver characters equal", foundWithCharacters(0, 0), true,
                                       kXonChar, kXoffChar, 2048, 1024}),
                         test::NameFromWhat());

}  // namespace
}  // namespace tav
