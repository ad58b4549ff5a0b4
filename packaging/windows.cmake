# The Windows release: a zip (CPack) with the two programs at its top, the
# page for Windows users (README-Windows.txt), the README and its doc/
# pages, the copyright file, the manual pages as plain text and the licences
# of the libraries linked into the programs.
#
# Every relative link in the zip's pages leads to a file the zip holds
# (scripts/check-windows-zip checks it): all the doc/ pages, the events
# schema and the pictures of doc/web/ go in, and a link to a manual page's
# source (man/tav_ble.1) is pointed at its text (man/tav_ble.1.txt),
# rendered here for every page.
set(TAV_PACKAGE_NAME tav-ble)

foreach(program tav_ble tav_ports)
  install(TARGETS ${program} RUNTIME DESTINATION .)
endforeach()

# Manual pages as text, for readers without man: rendered with groff on the
# build machine, without overstrike (-c) or bold and underline (-b -o -u),
# with Windows line ends. The pages of the Linux programs come too: the doc/
# pages refer to them.
find_program(TAV_GROFF groff REQUIRED)
file(GLOB TAV_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-8])
set(TAV_MAN_TEXTS)
foreach(source ${TAV_MAN_SOURCES})
  get_filename_component(page ${source} NAME)
  set(text ${CMAKE_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "${TAV_GROFF} -man -Tascii -P-cbou -ww \"$1\" | sed 's/$/\\r/' > \"$2\""
            render ${source} ${text}
    DEPENDS ${source}
    COMMENT "Rendering the manual page ${page} as text"
    VERBATIM)
  list(APPEND TAV_MAN_TEXTS ${text})
endforeach()
add_custom_target(tav_man_texts ALL DEPENDS ${TAV_MAN_TEXTS})
install(FILES ${TAV_MAN_TEXTS} DESTINATION man)

# The Markdown pages as they are, but for their links to manual pages:
# "](../man/tav_ble.1)" becomes "](../man/tav_ble.1.txt)", fragment kept.
file(GLOB TAV_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
set(TAV_ZIP_PAGES)
foreach(source ${CMAKE_SOURCE_DIR}/README.md ${TAV_DOC_PAGES})
  file(RELATIVE_PATH page ${CMAKE_SOURCE_DIR} ${source})
  set(copy ${CMAKE_BINARY_DIR}/zip-pages/${page})
  get_filename_component(folder ${copy} DIRECTORY)
  add_custom_command(
    OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND sh -c [=[sed -E 's%\]\(((\.\./)*man/[A-Za-z0-9_.-]+\.[1-8])([)#])%](\1.txt\3%g' "$1" > "$2"]=]
            links ${source} ${copy}
    DEPENDS ${source}
    COMMENT "Pointing the links of ${page} at the zip's manual pages"
    VERBATIM)
  list(APPEND TAV_ZIP_PAGES ${copy})
  get_filename_component(destination ${page} DIRECTORY)
  if(destination STREQUAL "")
    set(destination .)
  endif()
  install(FILES ${copy} DESTINATION ${destination})
endforeach()
add_custom_target(tav_zip_pages ALL DEPENDS ${TAV_ZIP_PAGES})

# The page a Windows user opens first, with Windows line ends for Notepad.
set(TAV_WINDOWS_README ${CMAKE_BINARY_DIR}/zip-pages/README-Windows.txt)
add_custom_command(
  OUTPUT ${TAV_WINDOWS_README}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/zip-pages
  COMMAND sh -c "sed 's/$/\\r/' \"$1\" > \"$2\""
          crlf ${CMAKE_SOURCE_DIR}/README-Windows.txt ${TAV_WINDOWS_README}
  DEPENDS ${CMAKE_SOURCE_DIR}/README-Windows.txt
  COMMENT "Giving README-Windows.txt Windows line ends"
  VERBATIM)
add_custom_target(tav_windows_readme ALL DEPENDS ${TAV_WINDOWS_README})
install(FILES ${TAV_WINDOWS_README} DESTINATION .)

install(FILES ${CMAKE_SOURCE_DIR}/doc/tav_ble-events.schema.json DESTINATION doc)
# The pictures of the page that doc/web.md shows.
if(EXISTS ${CMAKE_SOURCE_DIR}/doc/web)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/doc/web/ DESTINATION doc/web FILES_MATCHING PATTERN "*.png")
endif()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION . RENAME copyright.txt)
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
