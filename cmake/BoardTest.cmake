# Every test binary runs in a fresh simulated board: boardsim creates one,
# binds the source and build trees read-only at their own paths, runs the
# binary inside and removes the board afterwards.
#
#   vexa_board_test(TARGET [PROFILE options...])
function(vexa_board_test target)
  add_test(NAME ${target}
           COMMAND $<TARGET_FILE:boardsim> test
                   --bind ${PROJECT_SOURCE_DIR} --bind ${PROJECT_BINARY_DIR}
                   ${ARGN} -- $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()
