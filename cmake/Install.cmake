# SPDX-License-Identifier: GPL-3.0-or-later
# Installation as a desktop program, and the Debian package built from it with CPack.
#
#   bin/clocktest, bin/clocktest-sim, bin/clocktest-export, bin/clocktest-central,
#   bin/clocktest-launch (the menu entry's command)
#   share/clocktest/*.edb                  factory-default limits, copied by the launcher
#   share/applications/clocktest.desktop
#   share/metainfo/com.example.clocktest.metainfo.xml   AppStream: what software centres show
#   share/icons/hicolor/scalable/apps/clocktest.svg
#   share/man/man1/clocktest.1, clocktest-sim.1, clocktest-export.1
#   lib/udev/rules.d/70-clocktest-serial.rules   USB serial adapters for the seat's user
include(GNUInstallDirs)

set(CLOCKTEST_DEFAULTS_DIR ${CMAKE_INSTALL_DATADIR}/clocktest)

if(TARGET clocktest)
  install(TARGETS clocktest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET clocktest-sim)
  install(TARGETS clocktest-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET clocktest-central)
  install(TARGETS clocktest-central RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET clocktest-export)
  install(TARGETS clocktest-export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages, made by help2man from each program's --help and --version, so they say
# what the programs say. clocktest's own page is English (--language en); the
# programs' help is the page's text.
find_program(HELP2MAN help2man)
set(CLOCKTEST_MAN_PAGES)
if(HELP2MAN)
  set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${man_dir})
  foreach(program clocktest clocktest-sim clocktest-export)
    if(NOT TARGET ${program})
      continue()
    endif()
    if(program STREQUAL clocktest)
      set(help_option "--language=en --help")
      set(summary "PC side of a multi-channel quartz clock tester")
    elseif(program STREQUAL clocktest-sim)
      set(help_option "--help")
      set(summary "simulated clock test unit on a pseudo-terminal")
    else()
      set(help_option "--help")
      set(summary "readings, logs, unit results and shift report from the clocktest record")
    endif()
    # No display is needed: --help and --version print before any window could start.
    add_custom_command(
      OUTPUT ${man_dir}/${program}.1
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${HELP2MAN} --no-info --section=1 --name=${summary} --help-option=${help_option}
              --version-option=--version --output=${man_dir}/${program}.1 $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Manual page ${program}.1"
      VERBATIM)
    list(APPEND CLOCKTEST_MAN_PAGES ${man_dir}/${program}.1)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${CLOCKTEST_MAN_PAGES})
  install(FILES ${CLOCKTEST_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found (scripts/setup installs it): no manual pages")
endif()

# The launcher finds the defaults relative to where it lies, so any prefix works
# (the package, a home-directory install, a scratch prefix in the tests).
file(RELATIVE_PATH CLOCKTEST_DEFAULTS_FROM_BIN
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CLOCKTEST_DEFAULTS_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tools/clocktest-launch
               ${CMAKE_CURRENT_BINARY_DIR}/install/clocktest-launch @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/install/clocktest-launch DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
          ${CMAKE_CURRENT_SOURCE_DIR}/data/sx00.edb
          ${CMAKE_CURRENT_SOURCE_DIR}/data/sx01.edb
          ${CMAKE_CURRENT_SOURCE_DIR}/data/sx02.edb
          ${CMAKE_CURRENT_SOURCE_DIR}/data/sxx.edb
        DESTINATION ${CLOCKTEST_DEFAULTS_DIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/clocktest.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/metainfo/com.example.clocktest.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/icons/clocktest.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# udev reads rules from lib/udev/rules.d under the prefix (/usr/lib on Debian), never
# from an architecture's library directory.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/udev/70-clocktest-serial.rules DESTINATION lib/udev/rules.d)

# Debian package: the Qt 6 runtime dependencies come from dpkg-shlibdeps, so they follow
# whatever the binaries really link against. The CJK font is not a linked library, but
# without it the Chinese captions and the GBK log text show as boxes. Nor is Qt's Wayland
# platform plugin, which Qt loads at run time: without it the window cannot open in a
# Wayland session that has no X server beside it. Nor are Qt's own Chinese texts (the
# file dialog, standard buttons, context menus), which come as translation files, nor the
# condensed face the logs' digits are drawn in when the window is drawn smaller.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clocktest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-channel quartz clock tester, PC side")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the deviation of up to five quartz clocks measured by a serial test unit, in\n\
PPM, seconds per day or seconds per month, judges each reading PASS or FAIL against a\n\
limit and keeps a log per channel. Includes clocktest-sim, a simulated test unit.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming, fonts-dejavu-extra, qt6-wayland, qt6-translations-l10n")
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "clocktest developers <clocktest@localhost>")
endif()
include(CPack)
