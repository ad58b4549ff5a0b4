# The web version: WebAssembly with Debian's Emscripten. Libraries come from
# TAV_WEB_DEPS, the folder scripts/web-deps fills (zlib, LZ4, xxHash, Nettle,
# and a link to Debian's header-only nlohmann-json).
#
#   cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten-web.cmake \
#         -DTAV_WEB_DEPS=build-web/deps/prefix
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# try_compile projects read this file again: hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAV_WEB_DEPS)
if(TAV_WEB_DEPS)
  get_filename_component(TAV_WEB_DEPS "${TAV_WEB_DEPS}" ABSOLUTE)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TAV_WEB_DEPS})
  # pkg-config must see the WebAssembly libraries only, never the machine's own.
  set(ENV{PKG_CONFIG_LIBDIR} ${TAV_WEB_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
