# The Debian package zq4729-tools, made by `cpack -G DEB` in the build folder
# (scripts/package also runs lintian on it). It holds what `cmake --install`
# installs under /usr, the copyright file and the changelog.
set(ZQ_PACKAGE_MAINTAINER "ZQ4729 tools maintainers <zq4729-tools@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(zq_doc_dir share/doc/zq4729-tools)
set(zq_package_files ${CMAKE_BINARY_DIR}/package)

# The licence in the copyright file: the MIT text, indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE zq_license_lines)
set(ZQ_LICENSE_BODY "")
foreach(line IN LISTS zq_license_lines)
  if(line STREQUAL "")
    string(APPEND ZQ_LICENSE_BODY " .\n")
  else()
    string(APPEND ZQ_LICENSE_BODY " ${line}\n")
  endif()
endforeach()
string(STRIP "${ZQ_LICENSE_BODY}" ZQ_LICENSE_BODY)
string(PREPEND ZQ_LICENSE_BODY " ")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${zq_package_files}/copyright @ONLY)

string(TIMESTAMP ZQ_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${zq_package_files}/changelog @ONLY)
find_program(ZQ_GZIP gzip)
if(ZQ_GZIP)
  add_custom_command(
    OUTPUT ${zq_package_files}/changelog.gz
    COMMAND ${ZQ_GZIP} -9nf -k ${zq_package_files}/changelog
    DEPENDS ${zq_package_files}/changelog
    VERBATIM)
  add_custom_target(package_files ALL DEPENDS ${zq_package_files}/changelog.gz)
  install(FILES ${zq_package_files}/changelog.gz DESTINATION ${zq_doc_dir})
endif()
install(FILES ${zq_package_files}/copyright DESTINATION ${zq_doc_dir})
# The manuals that the manual pages point to, and the examples with their
# Makefile, as a user copies them to start from.
file(GLOB zq_manuals ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${zq_manuals} DESTINATION ${zq_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${zq_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${zq_doc_dir}/examples PATTERN .gitignore EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zq4729-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cross-assembler, loader and simulator for ZQ4729 microcontrollers")
# The long description; CPack puts the summary before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tools to build programs for the ZQ4729 family of single-chip
microcontrollers and to put them into the chip's EEPROM over a serial line:
the two-pass absolute cross-assembler zqtran (S-records, listing, boot
image), the S-record to boot image converter srecpack, the EEPROM loader
and verifier romput, the disassembler zqdis, zqsim, a simulated chip
in bootstrap mode behind a pseudo-terminal, so that the whole chain runs
without a board, and zqls, the language server that gives editors the
assembler's errors, symbols and timing as the source is written.")
# Only the programs, data files and manual pages: no test programs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
