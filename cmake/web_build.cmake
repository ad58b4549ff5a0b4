# The web build (Emscripten): the libraries of the tool's layers and the
# WebAssembly module of the tool itself, with the page around it. No tests,
# benchmarks, simulator or services: those run natively and drive the page
# in a browser (tests/web).
#
# C++ exceptions are on (the port throws, the flows catch); a blocking read
# or sleep awaits a JavaScript promise through Asyncify.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)

add_subdirectory(common)
add_subdirectory(programmer)
add_subdirectory(ble)
add_subdirectory(tav_ble)
add_subdirectory(web)
