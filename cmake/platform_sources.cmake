# Sources named for a platform are built for it only:
#   *_win.cpp     Windows
#   *_posix.cpp   Linux, and the web (Emscripten's C library is a POSIX one)
#                 unless a *_wasm.cpp of the same stem stands in for it there
#   *_wasm.cpp    the web only; there it stands in for the *_posix.cpp of its
#                 stem, or where there is none, for the plain source of its
#                 stem (system_clock_wasm.cpp for system_clock.cpp)
# Every other source is built everywhere.
#
#   tav_platform_sources(VARIABLE)   drops the other platforms' files from the list
function(tav_platform_sources variable)
  set(sources ${${variable}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(posix|wasm)\\.cpp$")
  elseif(EMSCRIPTEN)
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    foreach(source ${sources})
      if(source MATCHES "^(.*)_wasm\\.cpp$")
        if("${CMAKE_MATCH_1}_posix.cpp" IN_LIST sources)
          list(REMOVE_ITEM sources "${CMAKE_MATCH_1}_posix.cpp")
        else()
          list(REMOVE_ITEM sources "${CMAKE_MATCH_1}.cpp")
        endif()
      endif()
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_(win|wasm)\\.cpp$")
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
