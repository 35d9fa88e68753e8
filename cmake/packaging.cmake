# The packages: a Debian package built by CPack (`cmake --build build --target
# package`) on Linux, and the Windows installer built by makensis
# (`--target windows-installer`) in the Windows build.
#
# Debian package klduploader:
#   /opt/klduploader/klduploader            the program
#   /etc/klduploader/klduploader.config     the configuration, every setting
#                                           commented out (a conffile); the
#                                           maintainer script links it beside
#                                           the program, where it is read
#   /lib/systemd/system/KLDUploader.service the unit, written by the same code
#                                           as "klduploader INSTALL" writes it
#                                           (neither enabled nor started)
#   /usr/share/doc/klduploader/             changelog.gz, copyright
#
# KLD_PACKAGE_MAINTAINER replaces the maintainer named in the package.

set(KLD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # The installer for the executable of this build, by the same script that
  # builds one for any given executable.
  add_custom_target(windows-installer
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows-installer
            $<TARGET_FILE:klduploader> ${CMAKE_BINARY_DIR}/packages
    DEPENDS klduploader
    COMMENT "Building the Windows installer"
    VERBATIM)
  return()
endif()

set(KLD_PACKAGE_NAME klduploader)
set(KLD_PROGRAM_FOLDER /opt/klduploader)
set(KLD_PACKAGE_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
set(KLD_PACKAGE_MAINTAINER "KLDUploader developers <packages@klduploader.invalid>"
    CACHE STRING "The maintainer the Debian package names")

# The unit the package installs comes from the program's own unit writer.
add_executable(kld_unit_writer ${KLD_PACKAGING_DIR}/unit_writer.cpp
               $<TARGET_OBJECTS:kld_version_block>)
kld_use_layer(kld_unit_writer service)
set(KLD_PACKAGE_UNIT ${KLD_PACKAGE_BUILD_DIR}/KLDUploader.service)
add_custom_command(OUTPUT ${KLD_PACKAGE_UNIT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KLD_PACKAGE_BUILD_DIR}
  COMMAND kld_unit_writer ${KLD_PACKAGE_UNIT} ${KLD_PROGRAM_FOLDER}/klduploader
  DEPENDS kld_unit_writer
  COMMENT "Writing the packaged systemd unit"
  VERBATIM)

# Debian wants the changelog compressed, reproducibly (no name or time in
# the gzip header).
set(KLD_PACKAGE_CHANGELOG ${KLD_PACKAGE_BUILD_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KLD_PACKAGE_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KLD_PACKAGE_BUILD_DIR}
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${KLD_PACKAGING_DIR}/debian/changelog
          ${KLD_PACKAGE_CHANGELOG}
  DEPENDS ${KLD_PACKAGING_DIR}/debian/changelog
  VERBATIM)
add_custom_target(kld_package_files ALL DEPENDS ${KLD_PACKAGE_UNIT} ${KLD_PACKAGE_CHANGELOG})

# Relative destinations below the packaging prefix "/".
install(TARGETS klduploader RUNTIME DESTINATION opt/klduploader)
install(FILES ${KLD_PACKAGING_DIR}/klduploader.config.example
        DESTINATION etc/klduploader RENAME klduploader.config
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${KLD_PACKAGE_UNIT} DESTINATION lib/systemd/system)
install(FILES ${KLD_PACKAGE_CHANGELOG} ${KLD_PACKAGING_DIR}/debian/copyright
        DESTINATION usr/share/doc/${KLD_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KLD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KLDUploader")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended upload service for dictations")
set(CPACK_PACKAGE_DESCRIPTION
  "KLDUploader watches an outbox folder, uploads every dictation that has\n\
stopped changing to a transcription server over HTTP(S), keeps a receipt and\n\
moves the files into a sent folder. It runs as the systemd service\n\
KLDUploader, which the package installs but neither enables nor starts.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KLD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the program links, with the versions dpkg-shlibdeps
# finds for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KLD_PACKAGING_DIR}/debian/conffiles
  ${KLD_PACKAGING_DIR}/debian/postinst
  ${KLD_PACKAGING_DIR}/debian/prerm
  ${KLD_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
