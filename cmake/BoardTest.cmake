# A test binary's own code is built without optimisation: it drives the
# library and the programs, which keep theirs, and its compile time is
# mostly the optimiser's. Test binaries share one precompiled header (the
# test framework and the standard headers most of them use), built with the
# same options.
set(VEXA_TEST_COMPILE_OPTIONS -O0)
if(VEXA_PCH)
  add_executable(vexa_test_pch ${PROJECT_SOURCE_DIR}/sim/testing/test_pch.cpp)
  target_link_libraries(vexa_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(vexa_test_pch PRIVATE ${VEXA_TEST_COMPILE_OPTIONS})
  target_precompile_headers(vexa_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cerrno> <cstdio> <cstdlib> <cstring> <filesystem>
    <functional> <map> <memory> <string> <vector> <fcntl.h> <sys/stat.h> <sys/wait.h> <syslog.h> <unistd.h>)
endif()

# Every test binary runs in a fresh simulated board: boardsim creates one,
# binds the source and build trees read-only at their own paths, runs the
# binary inside and removes the board afterwards.
#
#   vexa_board_test(TARGET [profile options...])
function(vexa_board_test target)
  target_compile_options(${target} PRIVATE ${VEXA_TEST_COMPILE_OPTIONS})
  if(VEXA_PCH)
    target_precompile_headers(${target} REUSE_FROM vexa_test_pch)
  endif()
  add_test(NAME ${target}
           COMMAND $<TARGET_FILE:boardsim> test
                   --bind ${PROJECT_SOURCE_DIR} --bind ${PROJECT_BINARY_DIR}
                   ${ARGN} -- $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()

# The same, with the profile options read from OPTIONS_FILE when it exists
# (one option or value per line).
function(vexa_board_test_with_options target options_file)
  set(options "")
  if(EXISTS ${options_file})
    file(STRINGS ${options_file} options)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${options_file})
  endif()
  vexa_board_test(${target} ${options})
endfunction()
