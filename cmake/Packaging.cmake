# Install rules and packages (CPack): a Debian package and a .tar.gz on
# Linux, a .zip from the Windows cross build. scripts/package.sh builds all
# three into dist/.
include(GNUInstallDirs)

# `cmake --install` and cpack install what is built; they do not build the
# whole tree (tests included) first. scripts/package.sh builds the programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(MEMXFR_PACKAGE_MAINTAINER "The memxfr maintainers <maintainers@memxfr.example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(pkgdir ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${pkgdir})

if(WIN32)
  # A flat folder for the Windows laptop: the program, its settings file
  # next to it, the emulator and the demonstration that uses it, and the
  # texts with CR LF line ends (the emulator's manual page as plain text).
  set(texts ${pkgdir}/memxfr.ini ${pkgdir}/README.txt ${pkgdir}/LICENSE.txt ${pkgdir}/CHANGELOG.txt
            ${pkgdir}/demo.cmd)
  add_custom_command(OUTPUT ${texts}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${pkgdir} -DEOL=CRLF
            -P ${PROJECT_SOURCE_DIR}/cmake/PackageFiles.cmake
    DEPENDS README.md docs/user/README-windows.txt LICENSE CHANGELOG.md scripts/demo.cmd cmake/PackageFiles.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)
  configure_file(man/regemu.1.in ${pkgdir}/regemu.1 @ONLY)
  find_program(GROFF groff REQUIRED)
  add_custom_command(OUTPUT ${pkgdir}/regemu.txt
    COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DPAGE=${pkgdir}/regemu.1 -DOUT=${pkgdir}/regemu.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    DEPENDS ${pkgdir}/regemu.1 cmake/ManualText.cmake
    VERBATIM)
  add_custom_target(memxfr_package_files ALL DEPENDS ${texts} ${pkgdir}/regemu.txt)
  install(TARGETS memxfr regemu RUNTIME DESTINATION .)
  install(FILES ${texts} ${pkgdir}/regemu.txt DESTINATION .)
else()
  # Manual pages, compressed as Debian wants them (-n: no time stamp, so
  # equal sources give equal packages).
  find_program(GZIP gzip REQUIRED)
  set(pages)
  foreach(page memxfr memxfr-fleet regemu)
    configure_file(man/${page}.1.in ${pkgdir}/${page}.1 @ONLY)
    add_custom_command(OUTPUT ${pkgdir}/${page}.1.gz
      COMMAND ${GZIP} -9n -c ${pkgdir}/${page}.1 > ${pkgdir}/${page}.1.gz
      DEPENDS ${pkgdir}/${page}.1
      VERBATIM)
    list(APPEND pages ${pkgdir}/${page}.1.gz)
  endforeach()
  add_custom_command(OUTPUT ${pkgdir}/memxfr.ini.example
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${pkgdir} -DEOL=LF
            -P ${PROJECT_SOURCE_DIR}/cmake/PackageFiles.cmake
    DEPENDS README.md cmake/PackageFiles.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    VERBATIM)

  # Debian's own documentation files: the copyright file in its
  # machine-readable form, and the changelog. Only the .deb carries them.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  file(READ LICENSE licence)
  string(REGEX REPLACE "^MIT License\n\n(Copyright \\(c\\) )?([^\n]*)\n\n" "" terms "${licence}")
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${pkgdir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${MEMXFR_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
  add_custom_command(OUTPUT ${pkgdir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${pkgdir}/changelog
            -DPACKAGE=${PROJECT_NAME} -DMAINTAINER=${MEMXFR_PACKAGE_MAINTAINER}
            -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
    COMMAND ${GZIP} -9n -f ${pkgdir}/changelog
    DEPENDS CHANGELOG.md cmake/DebianChangelog.cmake
    VERBATIM)

  add_custom_target(memxfr_package_files ALL DEPENDS ${pages} ${pkgdir}/memxfr.ini.example ${pkgdir}/changelog.gz)

  install(TARGETS memxfr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The fleet command beside it: a script, with GNU parallel as its engine.
  install(PROGRAMS src/fleet/memxfr-fleet DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET regemu)
    install(TARGETS regemu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The user's README; the developers' README.md stays in the source.
  install(FILES docs/user/README-linux.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.txt)
  install(FILES CHANGELOG.md ${pkgdir}/memxfr.ini.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  install(FILES ${pkgdir}/copyright ${pkgdir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The memxfr authors")
set(CPACK_PACKAGE_CONTACT "${MEMXFR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back up and restore the memory of a fiscal cash register")
set(CPACK_PACKAGE_DESCRIPTION
"memxfr reads the NVR (4096 bytes) and FRAM (32 or 64 KiB) memory areas of a
fiscal cash register into two raw image files, or writes such files back
into the device, over a serial line, or over TCP or UDP through a network
bridge, with the device's framed command protocol. It never asks anything,
and its exit status says whether the job was done.

memxfr-fleet runs memxfr for many registers at once, each on the machine
it hangs off, through GNU parallel and ssh.

The package also holds regemu, an emulator of the device for tests and
demonstrations.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# memxfr-fleet's engine and its way to the other machines.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel, openssh-client, rsync")

include(CPack)
