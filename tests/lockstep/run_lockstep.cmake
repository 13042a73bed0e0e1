# Runs one differential (lock-step) run and checks its outcome.
#
#   cmake -DPROGRAM=<program> -DARGS=<arguments, separated by '|'>
#         -DEXPECT_EXIT=<code> -DEXPECT_ERR=<regex on standard error>
#         [-DEXPECT_OUT=<regex on standard output>] -P run_lockstep.cmake
#
# Standard error is printed whatever the outcome, so a failing run shows its
# mismatch report in the test log.

foreach(var PROGRAM ARGS EXPECT_EXIT EXPECT_ERR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_lockstep.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" arguments "${ARGS}")
string(TIMESTAMP started "%s")
execute_process(COMMAND ${PROGRAM} ${arguments}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(TIMESTAMP ended "%s")
math(EXPR seconds "${ended} - ${started}")
message("${err}")
message("(about ${seconds} s)")

if(NOT "${code}" STREQUAL "${EXPECT_EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT_EXIT}")
endif()
if(NOT err MATCHES "${EXPECT_ERR}")
  message(FATAL_ERROR "standard error does not match: ${EXPECT_ERR}")
endif()
if(DEFINED EXPECT_OUT AND NOT out MATCHES "${EXPECT_OUT}")
  message(FATAL_ERROR "standard output does not match: ${EXPECT_OUT}\n${out}")
endif()
