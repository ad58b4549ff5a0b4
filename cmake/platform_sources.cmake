# Sources named *_win.cpp are built for Windows only and *_posix.cpp for the
# other systems only; every other source is built everywhere.
#
#   tav_platform_sources(VARIABLE)   drops the other platform's files from the list
function(tav_platform_sources variable)
  set(sources ${${variable}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
