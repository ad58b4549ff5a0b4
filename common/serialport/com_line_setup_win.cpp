#include "serialport/com_line_setup_win.h"

namespace tav {
namespace {

DCB blankSetup() {
    DCB state{};
    state.XonLim = kXonLimit;
    state.XoffLim = kXoffLimit;
    return state;
}

}  // namespace

DCB comLineSetup(const std::optional<DCB>& found, const LineSettings& settings) {
    DCB state = found ? *found : blankSetup();
    state.DCBlength = sizeof state;
    if (state.XonChar == state.XoffChar) {
        state.XonChar = kXonChar;
        state.XoffChar = kXoffChar;
    }
    state.BaudRate = static_cast<DWORD>(settings.baudrate);
    state.ByteSize = 8;
    state.StopBits = ONESTOPBIT;
    state.Parity = settings.evenParity ? EVENPARITY : NOPARITY;
    state.fParity = settings.evenParity ? TRUE : FALSE;
    state.fBinary = TRUE;
    // No flow control of any kind; DTR and RTS stay raised, as a Linux
    // open leaves them.
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDsrSensitivity = FALSE;
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fRtsControl = RTS_CONTROL_ENABLE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fTXContinueOnXoff = TRUE;
    // Every byte is delivered as it came: no replacement of bytes with
    // parity errors, no dropped NULs, and no halt of all I/O after an error
    // until someone calls ClearCommError.
    state.fErrorChar = FALSE;
    state.fNull = FALSE;
    state.fAbortOnError = FALSE;
    return state;
}

}  // namespace tav
