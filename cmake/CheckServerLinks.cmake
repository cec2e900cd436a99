# Fails when the program links a graphics, GUI or sound library.
#   cmake -DPROGRAM=<executable> -P CheckServerLinks.cmake
execute_process(
  COMMAND ldd ${PROGRAM}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${err}")
endif()
# OSG (and its OpenThreads), CEGUI, SDL, OpenAL (and ALUT), GL, GLU, GLEW, GLX, GLUT.
set(forbidden "(libosg[A-Za-z]*|libOpenThreads|libCEGUI[A-Za-z]*|libSDL[A-Za-z0-9_]*|libopenal|libalut|libGL|libGLU|libGLEW|libGLX|libOpenGL|libglut)\\.so")
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^${forbidden}")
    string(APPEND bad "  ${line}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${PROGRAM} links libraries a dedicated server must not:\n${bad}")
endif()
message(STATUS "${PROGRAM} links no graphics, GUI or sound library")
