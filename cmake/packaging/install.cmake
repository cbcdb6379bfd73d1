# What `cmake --install` puts under the prefix. Component "kelbar": the tool,
# its shell completions and manual pages, README and docs. Component
# "sandbox": kelbar-sandbox and its page, installed only when asked for
# (`cmake --install build --component sandbox`) or packaged on its own.
#
# The completion files and the manual pages are written at build time by the
# built programs themselves (`kelbar completion SHELL`, the hidden
# `kelbar __man`, `kelbar-sandbox --help`), so they follow the command tree.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME kelbar)

find_program(KELBAR_GZIP gzip REQUIRED)
set(_gen ${CMAKE_BINARY_DIR}/generated/share)
set(_completions ${_gen}/completions/kelbar ${_gen}/completions/_kelbar
                 ${_gen}/completions/kelbar.fish)
set(_pages ${_gen}/man/kelbar.1.gz ${_gen}/changelog.gz)
set(_sandbox_page ${_gen}/man/kelbar-sandbox.1.gz)
# The Debian changelog of both packages, for this version.
set(KELBAR_CONTACT "kelbar developers <kelbar@kelbaro.example>")
# Dated by the last commit, so the same sources give the same file.
execute_process(COMMAND git log -1 --format=%cD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE KELBAR_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT KELBAR_CHANGELOG_DATE)
  string(TIMESTAMP KELBAR_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/packaging/changelog.in ${_gen}/changelog @ONLY)
set(_doc_args -DKELBAR=$<TARGET_FILE:kelbar> -DOUT=${_gen} -DGZIP=${KELBAR_GZIP})
set(_doc_deps kelbar ${CMAKE_SOURCE_DIR}/cmake/packaging/gen_docs.cmake ${_gen}/changelog)
if(TARGET kelbar-sandbox)
  list(APPEND _doc_args -DSANDBOX=$<TARGET_FILE:kelbar-sandbox>)
  list(APPEND _doc_deps kelbar-sandbox)
  list(APPEND _pages ${_sandbox_page})
endif()
add_custom_command(
  OUTPUT ${_completions} ${_pages}
  COMMAND ${CMAKE_COMMAND} ${_doc_args} -P ${CMAKE_SOURCE_DIR}/cmake/packaging/gen_docs.cmake
  DEPENDS ${_doc_deps}
  COMMENT "Generating shell completions and manual pages"
  VERBATIM)
add_custom_target(kelbar_docs ALL DEPENDS ${_completions} ${_pages})

install(TARGETS kelbar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelbar)
install(FILES ${_gen}/completions/kelbar
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT kelbar)
install(FILES ${_gen}/completions/_kelbar
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT kelbar)
install(FILES ${_gen}/completions/kelbar.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT kelbar)
# Every page but the sandbox's: one per group, so the list is the build's.
install(DIRECTORY ${_gen}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelbar
        FILES_MATCHING PATTERN "kelbar*.1.gz" PATTERN "kelbar-sandbox.1.gz" EXCLUDE)
# The help topics (kelbar help TOPIC) as pages of section 7.
install(DIRECTORY ${_gen}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man7 COMPONENT kelbar
        FILES_MATCHING PATTERN "kelbar-*.7.gz")
install(FILES README.md ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright ${_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT kelbar)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT kelbar
        FILES_MATCHING PATTERN "*.md")

if(TARGET kelbar-sandbox)
  install(TARGETS kelbar-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT sandbox EXCLUDE_FROM_ALL)
  install(FILES ${_sandbox_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT sandbox EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/copyright ${_gen}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelbar-sandbox COMPONENT sandbox EXCLUDE_FROM_ALL)
endif()
