# Runs at install time, from the install rules of Packaging.cmake: fills the
# installed paths and the version into the systemd unit and the manual page,
# and compresses the page. Directories given relative are taken under the
# prefix of this install (CMAKE_INSTALL_PREFIX here is the install's, not the
# build's; DESTDIR, where set, is not part of it).
foreach(dir HLSGATE_SBINDIR HLSGATE_UNITDIR HLSGATE_DOCDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

configure_file(${HLSGATE_TEMPLATE_DIR}/hlsgate.service.in ${HLSGATE_GENERATED_DIR}/hlsgate.service @ONLY)
configure_file(${HLSGATE_TEMPLATE_DIR}/hlsgate.8.in ${HLSGATE_GENERATED_DIR}/hlsgate.8 @ONLY)
# -n leaves the name and time stamp out, so the same page gives the same bytes.
execute_process(COMMAND gzip -9 -n -c hlsgate.8
                WORKING_DIRECTORY ${HLSGATE_GENERATED_DIR}
                OUTPUT_FILE ${HLSGATE_GENERATED_DIR}/hlsgate.8.gz
                RESULT_VARIABLE gzipResult)
if(NOT gzipResult EQUAL 0)
  message(FATAL_ERROR "Cannot compress the manual page: ${gzipResult}")
endif()
