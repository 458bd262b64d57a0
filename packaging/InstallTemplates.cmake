# Runs at install time, from the install rules of Packaging.cmake: fills the
# installed paths and the version into the systemd unit and the manual page,
# compresses the page and the changelog, and writes the copyright file.
# Directories given relative are taken under the prefix of this install
# (CMAKE_INSTALL_PREFIX here is the install's, not the build's; DESTDIR, where
# set, is not part of it).
foreach(dir HLSGATE_SBINDIR HLSGATE_UNITDIR HLSGATE_DOCDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

# gzip -9 -n: the smallest file, without name and time stamp, so the same input
# gives the same bytes.
function(hlsgate_gzip source target)
  execute_process(COMMAND gzip -9 -n -c ${source}
                  OUTPUT_FILE ${target}
                  RESULT_VARIABLE gzipResult)
  if(NOT gzipResult EQUAL 0)
    message(FATAL_ERROR "Cannot compress ${source}: ${gzipResult}")
  endif()
endfunction()

# The copyright file in the machine-readable Debian format, made from LICENSE:
# its copyright holder and its permission text, each line indented by one
# blank and an empty line written as " .".
function(hlsgate_write_copyright license target)
  file(READ ${license} text)
  string(FIND "${text}" "Permission is hereby granted" permissionStart)
  if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)" OR permissionStart EQUAL -1)
    message(FATAL_ERROR "${license} is not the MIT license with a copyright line")
  endif()
  set(HLSGATE_COPYRIGHT "${CMAKE_MATCH_1}")
  string(SUBSTRING "${text}" ${permissionStart} -1 permission)
  string(STRIP "${permission}" permission)
  string(REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REPLACE "\n" "\n " permission "${permission}")
  set(HLSGATE_LICENSE_TEXT " ${permission}")
  configure_file(${HLSGATE_TEMPLATE_DIR}/debian/copyright.in ${target} @ONLY)
endfunction()

configure_file(${HLSGATE_TEMPLATE_DIR}/hlsgate.service.in ${HLSGATE_GENERATED_DIR}/hlsgate.service @ONLY)
configure_file(${HLSGATE_TEMPLATE_DIR}/hlsgate.8.in ${HLSGATE_GENERATED_DIR}/hlsgate.8 @ONLY)
hlsgate_gzip(${HLSGATE_GENERATED_DIR}/hlsgate.8 ${HLSGATE_GENERATED_DIR}/hlsgate.8.gz)
hlsgate_gzip(${HLSGATE_TEMPLATE_DIR}/debian/changelog ${HLSGATE_GENERATED_DIR}/changelog.gz)
hlsgate_write_copyright(${HLSGATE_LICENSE_FILE} ${HLSGATE_GENERATED_DIR}/copyright)
