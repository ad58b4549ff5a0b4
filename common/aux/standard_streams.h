// Standard output and standard error as the programs use them: UTF-8 text,
// written out where the code flushes (a line's end, a progress bar's redraw,
// before a wait) rather than piece by piece, so that a console gets a handful
// of writes per line. Windows' C runtime writes an unbuffered console one
// character at a time, and takes the bytes in the console's code page, not
// as UTF-8; there the streams are given buffers of their own that hand a
// console its text as UTF-16 and anything else (a pipe, a file) the UTF-8
// bytes unchanged, and a console's redraws in place are paced (RedrawPacer).
// POSIX systems keep their C library's buffering, which already works that
// way, and every byte of their output as it is.
#pragma once

namespace tav {

// Called first thing in main, before anything is written.
void prepareStandardStreams();

}  // namespace tav
