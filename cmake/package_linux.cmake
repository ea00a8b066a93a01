# What the Debian package installs, and how CPack builds it
# (scripts/package.sh). Library dependencies come from dpkg-shlibdeps, so they
# follow whatever the build machine links against.
include(GNUInstallDirs)

set(qv_app_id org.quillaven.Quillaven)
set(qv_packaging ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS quillaven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${qv_packaging}/${qv_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${qv_packaging}/${qv_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${qv_packaging}/icons/${size}x${size}/${qv_app_id}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants man pages compressed with gzip -9n (no name or time stamp), so
# that the package builds the same bytes every time.
find_program(QV_GZIP gzip REQUIRED)
set(qv_man ${CMAKE_CURRENT_BINARY_DIR}/quillaven.6.gz)
add_custom_command(
  OUTPUT ${qv_man}
  COMMAND ${QV_GZIP} -9n -c ${qv_packaging}/quillaven.6 > ${qv_man}
  DEPENDS ${qv_packaging}/quillaven.6
  VERBATIM)
add_custom_target(qv_man_page ALL DEPENDS ${qv_man})
install(FILES ${qv_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

set(qv_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${qv_changelog}
  COMMAND ${QV_GZIP} -9n -c ${qv_packaging}/changelog > ${qv_changelog}
  DEPENDS ${qv_packaging}/changelog
  VERBATIM)
add_custom_target(qv_changelog ALL DEPENDS ${qv_changelog})
install(FILES ${qv_changelog} ${qv_packaging}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillaven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillaven developers <developers@quillaven.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for Minecraft: Java Edition")
# The first line of the control file's description is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillaven installs game versions with the Fabric, Quilt, Forge and NeoForge
loaders, finds or downloads a suitable Java, signs players in offline or with
a Microsoft account, starts the game and explains crashes in Simplified
Chinese with a one-click repair. Its page is served from a local service and
shown in its own window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A launcher, not a game itself: the "games" section would want /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The launcher opens folders and web addresses with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openjdk-17-jre | default-jre")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
