# Install layout and the Debian package.
#   cmake --install build [--prefix /usr]   binary, manual page, systemd unit, docs
#   (cd build && cpack)                      hlsgate_<version>_<arch>.deb, laid out under /usr
# The version is the one of project() in the top CMakeLists.txt.
include(GNUInstallDirs)

set(HLSGATE_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit is installed; a relative path is taken under the install prefix")
set(HLSGATE_PACKAGE_MAINTAINER "hlsgate authors <hlsgate@example.org>" CACHE STRING
    "Maintainer field of the Debian package: \"Name <mail address>\"")

set(HLSGATE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HLSGATE_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS hlsgate RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The unit and the manual page name installed paths, which are known only when
# installing: cmake --install may be given another prefix, and CPack installs
# under /usr whatever the build was configured with.
install(CODE "
  set(HLSGATE_TEMPLATE_DIR \"${HLSGATE_PACKAGING_DIR}\")
  set(HLSGATE_GENERATED_DIR \"${HLSGATE_GENERATED_DIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(HLSGATE_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  set(HLSGATE_UNITDIR \"${HLSGATE_SYSTEMD_UNITDIR}\")
  set(HLSGATE_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(HLSGATE_LICENSE_FILE \"${PROJECT_SOURCE_DIR}/LICENSE\")
  include(\"${HLSGATE_PACKAGING_DIR}/InstallTemplates.cmake\")
")
install(FILES ${HLSGATE_GENERATED_DIR}/hlsgate.service DESTINATION ${HLSGATE_SYSTEMD_UNITDIR})
install(FILES ${HLSGATE_GENERATED_DIR}/hlsgate.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
# A native Debian package keeps its changelog as changelog.gz and its license
# in the file copyright.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${HLSGATE_GENERATED_DIR}/copyright
              ${HLSGATE_GENERATED_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(PROGRAMS ${HLSGATE_PACKAGING_DIR}/hlsgate.init DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hlsgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP proxy between a local video player and HLS servers")
set(CPACK_PACKAGE_DESCRIPTION
    "hlsgate runs on an embedded Linux device next to a video player. The player\n\
asks it for a path made of a slash and an absolute upstream URL and gets the\n\
upstream reply streamed back. A URL containing timeshift.m3u8 turns an upstream\n\
archive of fixed time windows into one growing EVENT playlist.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HLSGATE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the package and minimum version of every library the
# binary links: on Debian 12 libcurl4 (libcurl with OpenSSL), libhttp-parser2.9,
# libssl3 (libcrypto), and the C and C++ runtime.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack would label the package with the build machine's architecture; a cross
# build's package carries the target's (arm64, armhf), from its GNU triplet.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE HLSGATE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(HLSGATE_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HLSGATE_DEB_ARCH})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${HLSGATE_PACKAGING_DIR}/debian/postinst
    ${HLSGATE_PACKAGING_DIR}/debian/prerm
    ${HLSGATE_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
