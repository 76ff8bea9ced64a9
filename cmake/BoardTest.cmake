# Every test binary runs in a fresh simulated board: boardsim creates one,
# binds the source and build trees read-only at their own paths, runs the
# binary inside and removes the board afterwards.
#
#   vexa_board_test(TARGET [profile options...])
function(vexa_board_test target)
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
