# The Windows release: a zip (CPack) with the two programs at its top, the
# README and its doc/ pages, the copyright file, the manual pages as plain
# text and the licences of the libraries linked into the programs.
set(TAV_PACKAGE_NAME tav-ble)

foreach(program tav_ble tav_ports)
  install(TARGETS ${program} RUNTIME DESTINATION .)
endforeach()

# Manual pages as text, for readers without man: rendered with groff on the
# build machine, without overstrike (-c) or bold and underline (-b -o -u),
# with Windows line ends.
find_program(TAV_GROFF groff REQUIRED)
set(TAV_MAN_TEXTS)
foreach(page tav_ble.1 tav_ports.1)
  set(text ${CMAKE_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "${TAV_GROFF} -man -Tascii -P-cbou -ww \"$1\" | sed 's/$/\\r/' > \"$2\""
            render ${CMAKE_SOURCE_DIR}/man/${page} ${text}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Rendering the manual page ${page} as text"
    VERBATIM)
  list(APPEND TAV_MAN_TEXTS ${text})
endforeach()
add_custom_target(tav_man_texts ALL DEPENDS ${TAV_MAN_TEXTS})
install(FILES ${TAV_MAN_TEXTS} DESTINATION man)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION . RENAME copyright.txt)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/doc/ DESTINATION doc FILES_MATCHING PATTERN "*.md")
# Put there by scripts/windows-deps, one file per library built in.
if(TAV_WINDOWS_DEPS AND EXISTS ${TAV_WINDOWS_DEPS}/share/licenses)
  install(DIRECTORY ${TAV_WINDOWS_DEPS}/share/licenses/ DESTINATION licenses)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${TAV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${TAV_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
# One folder of the same name inside, so that unpacking makes no mess.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
