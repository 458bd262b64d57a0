# Included by the test build: every fuzz/<name>_fuzz.cpp with a saved corpus in
# fuzz/corpus/<name>/ is built with the ordinary compiler together with a small
# driver and registered as the test fuzz_replay_<name>, which feeds it every file
# of that corpus. So the corpus runs in CI, under the sanitizers too, without clang.
set(FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
file(GLOB FUZZ_REPLAY_TARGETS CONFIGURE_DEPENDS ${FUZZ_DIR}/*_fuzz.cpp)
foreach(source ${FUZZ_REPLAY_TARGETS})
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  if(IS_DIRECTORY ${FUZZ_DIR}/corpus/${name})
    add_executable(fuzz_replay_${name} ${source} ${FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE hlsgate_core)
    add_test(NAME fuzz_replay_${name}
             COMMAND fuzz_replay_${name} ${FUZZ_DIR}/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 600)
  endif()
endforeach()
