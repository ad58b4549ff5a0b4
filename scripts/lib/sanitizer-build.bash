# Sourced by scripts/test and scripts/fuzz: the one sanitizer build that
# holds the test suite and the libFuzzer targets.
#
# It is built with clang, whose compile time for the Asio and Beast coroutine
# code is about a third of GCC's, and with TAV_FUZZ the libraries carry the
# fuzzers' coverage hooks, so the fuzz targets link against the same objects
# as the tests instead of a second build of every library.

sanitizer_build_dir=build-asan

# configure_sanitizer_build ROOT: configures ROOT/build-asan.
configure_sanitizer_build() {
  local root="$1"
  local dir="$root/$sanitizer_build_dir"
  # CMake cannot change the compiler of a configured tree in place; a tree
  # set up with another compiler (an older checkout's) starts afresh.
  if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$root" -B "$dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Check \
    -DTAV_SANITIZE=ON -DTAV_FUZZ=ON >/dev/null
}
