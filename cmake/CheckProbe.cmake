# Builds one layer probe target of the build folder and checks the outcome.
#   cmake -DBUILD_DIR=<dir> -DTARGET=<probe target> -DEXPECT=fail|pass
#         [-DHEADER=<include that must not resolve>] -P CheckProbe.cmake
# A probe that must fail passes only when the compiler says that very header
# was not found, so that a probe broken in some other way does not pass.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TARGET} should compile but does not:\n${out}")
  endif()
  message(STATUS "${TARGET} compiles, as it should")
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiles, so \"${HEADER}\" is reachable where the layers forbid it")
endif()
string(FIND "${out}" "${HEADER}: No such file or directory" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${TARGET} fails, but not for want of \"${HEADER}\":\n${out}")
endif()
message(STATUS "${TARGET} cannot include \"${HEADER}\", as it should")
