# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads
# flavour, so that std::thread and std::mutex are there). Libraries come from
# /usr/x86_64-w64-mingw32 (zlib) and from TAV_WINDOWS_DEPS, the folder
# scripts/windows-deps fills (OpenSSL, LZ4, xxHash, GoogleTest, and links to
# Debian's header-only Boost and nlohmann-json).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTAV_WINDOWS_DEPS=build-win/deps/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAV_MINGW}-windres)
# Named here: CMake guesses the binutils from the compiler's name, which the
# -posix suffix defeats.
set(CMAKE_AR /usr/bin/${TAV_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TAV_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/${TAV_MINGW}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP /usr/bin/${TAV_MINGW}-objdump CACHE FILEPATH "")

# try_compile projects read this file again: hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TAV_MINGW})
if(TAV_WINDOWS_DEPS)
  get_filename_component(TAV_WINDOWS_DEPS "${TAV_WINDOWS_DEPS}" ABSOLUTE)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TAV_WINDOWS_DEPS})
  # pkg-config must see the Windows libraries only, never the machine's own.
  set(ENV{PKG_CONFIG_LIBDIR} ${TAV_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_ROOT_DIR ${TAV_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that runs without a DLL of ours or of the compiler's beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

# Test programs (and gtest's case discovery) run under Wine in a prefix of
# the build's own, so that parallel builds and other users' Wine stay apart.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
