# Seconds one test may take before CTest ends it and calls it failed, so that
# a hang fails that test alone instead of running into CI's own limit. The
# slowest tests take under a minute with the sanitizers on a loaded machine.
set(OMBREL_TEST_TIMEOUT 300 CACHE STRING "Seconds one test may run before it counts as failed")
# The whole-program tests (RESOURCE_LOCK whole_program) watch the running
# client against a wall-clock deadline of their own of up to 250 s and then
# say where it stood; the program's quit, the server's stop and the checks of
# screenshots and logs come after it, and take long with the sanitizers on a
# loaded machine. Their limit leaves that a wide margin, so that a stuck run
# ends with the test's own message rather than CTest's bare time-out.
set(OMBREL_WHOLE_PROGRAM_TEST_TIMEOUT 420 CACHE STRING
    "Seconds one whole-program test may run before it counts as failed")

# Test programs built with the sanitizers carry the project's sanitizer
# options and leak suppressions themselves, so they hold however a test is
# started (CTest, a debugger, the program alone) and whatever LSAN_OPTIONS says.
if(OMBREL_SANITIZE AND OMBREL_TESTS)
  set(supp ${PROJECT_SOURCE_DIR}/scripts/lsan.supp)
  file(READ ${supp} OMBREL_LSAN_SUPPRESSIONS)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${supp})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp.in ${PROJECT_BINARY_DIR}/SanitizerDefaults.cpp
                 @ONLY)
  add_library(ombrel_sanitizer_defaults OBJECT ${PROJECT_BINARY_DIR}/SanitizerDefaults.cpp)
  target_link_libraries(ombrel_sanitizer_defaults PRIVATE GTest::gtest)
endif()

# The test programs' own sources are three quarters of the compile time of the
# test configuration, and most of it goes to optimising GoogleTest's macros.
# Unoptimised they compile in well under half the time; the code under test
# keeps the build type's optimisation, so the tests run about as fast.
set(OMBREL_TEST_OPTIMIZATION -O0 CACHE STRING
    "Optimisation option of the test programs' own sources (empty: the build type's)")

# Fixtures shared by the tests of several libraries: libs/testsupport needs
# no layer; orvane/tests/support_client holds those of the engine's client
# part (GL context, scenes, image comparison, GUI without a window), whose
# headers include client headers and so compile only in tests that link a
# client library.
function(ombrel_test_support_includes target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/libs/testsupport)
  if(OMBREL_CLIENT)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/orvane/tests/support_client)
  endif()
endfunction()

# ombrel_add_tests(LABEL <label> LIBS <libs...> [SOURCES <files...>]
#                  [SEPARATE <files...>] [WHOLE <libs...>] [RESOURCE_LOCK <name>])
# Makes one GoogleTest executable per test source (so one broken test file
# never hides the others) and registers its tests with CTest under LABEL.
# Without SOURCES every *.cpp of the calling folder is taken.
function(ombrel_add_tests)
  # SEPARATE names test files that change process-wide registries and so
  # always get an executable of their own. WHOLE libraries are linked as a
  # program links them (ombrel_link_whole), for tests of what the programs'
  # registries hold. Tests sharing a RESOURCE_LOCK never run at the same
  # time: the whole-program tests (client and server with a full-size window
  # on the software rasterizer) starved one another into lost connections
  # when several ran side by side. TIMEOUT, in seconds, replaces
  # OMBREL_TEST_TIMEOUT for a folder whose tests simulate long matches; the
  # whole-program tests get OMBREL_WHOLE_PROGRAM_TEST_TIMEOUT.
  # OWN_PROCESS is a regular expression of the names (Suite.Test) of tests
  # that need a process of their own (one that starts a whole program in
  # process, say): they carry the label own_process, and scripts/run_whole.sh
  # runs them one per process while the rest of their program runs whole.
  cmake_parse_arguments(T "" "LABEL;RESOURCE_LOCK;TIMEOUT;OWN_PROCESS" "LIBS;SOURCES;SEPARATE;WHOLE" ${ARGN})
  if(NOT T_TIMEOUT AND T_RESOURCE_LOCK STREQUAL "whole_program")
    set(T_TIMEOUT ${OMBREL_WHOLE_PROGRAM_TEST_TIMEOUT})
  elseif(NOT T_TIMEOUT)
    set(T_TIMEOUT ${OMBREL_TEST_TIMEOUT})
  endif()
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  set(OMBREL_TEST_PROGRAMS "" PARENT_SCOPE)
  if(NOT OMBREL_TESTS)
    return()
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(OMBREL_FOLD_TESTS)
    # One executable per tests folder: far fewer links and less disk in CI.
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(groups ${T_LABEL}_${folder}_tests)
    set(${T_LABEL}_${folder}_tests_sources "")
    foreach(src ${T_SOURCES})
      get_filename_component(file ${src} NAME)
      if(file IN_LIST T_SEPARATE)
        get_filename_component(name ${src} NAME_WE)
        list(APPEND groups ${T_LABEL}_${name})
        set(${T_LABEL}_${name}_sources ${src})
      else()
        list(APPEND ${T_LABEL}_${folder}_tests_sources ${src})
      endif()
    endforeach()
  else()
    set(groups "")
    foreach(src ${T_SOURCES})
      get_filename_component(name ${src} NAME_WE)
      list(APPEND groups ${T_LABEL}_${name})
      set(${T_LABEL}_${name}_sources ${src})
    endforeach()
  endif()
  set(made "")
  foreach(exe ${groups})
    if(NOT ${exe}_sources)
      continue()
    endif()
    add_executable(${exe} ${${exe}_sources})
    list(APPEND made ${exe})
    if(T_WHOLE)
      ombrel_link_whole(${exe} ${T_WHOLE})
    endif()
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # The whole-program tests (the ones under a resource lock) check every
    # frame and compare large pictures in their own code: they keep it.
    if(NOT T_RESOURCE_LOCK)
      target_compile_options(${exe} PRIVATE ${OMBREL_TEST_OPTIMIZATION})
    endif()
    if(TARGET ombrel_sanitizer_defaults)
      target_link_libraries(${exe} PRIVATE ombrel_sanitizer_defaults)
    endif()
    ombrel_test_support_includes(${exe})
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock}
      DISCOVERY_TIMEOUT 60)
    # Tests under a resource lock also carry the lock's name as a label, so
    # that scripts/test.sh can tell them from the rest: only the whole-program
    # tests, whose deadlines a loaded machine can miss, get a second run.
    set(labels ${T_LABEL})
    if(T_RESOURCE_LOCK)
      list(APPEND labels ${T_RESOURCE_LOCK})
    endif()
    # No shader cache on disk, whoever runs the tests: the programs that play
    # the game start from a fresh user folder, and at exit Mesa joins its
    # cache-writing thread, which runs at the lowest priority; beside busy
    # cores that join took minutes after the test itself had passed, so that
    # the test ran into its time limit.
    set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_properties.cmake)
    file(WRITE ${properties_file}
         "if(${exe}_TESTS)\n"
         "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
         "    ENVIRONMENT \"OMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};MESA_SHADER_CACHE_DISABLE=true\")\n")
    if(T_OWN_PROCESS)
      file(APPEND ${properties_file}
           "  foreach(test \${${exe}_TESTS})\n"
           "    if(test MATCHES \"${T_OWN_PROCESS}\")\n"
           "      set_tests_properties(\${test} PROPERTIES LABELS \"${labels};own_process\")\n"
           "    endif()\n"
           "  endforeach()\n")
    endif()
    file(APPEND ${properties_file} "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
  endforeach()
  # The programs made, folded or one per file, for the caller's own settings
  # (a folder whose every file is SEPARATE makes no folded program).
  set(OMBREL_TEST_PROGRAMS ${made} PARENT_SCOPE)
endfunction()

# ombrel_add_benchmark(NAME <name> SOURCES <files...> LIBS <libs...>)
function(ombrel_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "LIBS;SOURCES" ${ARGN})
  if(NOT OMBREL_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  ombrel_test_support_includes(${B_NAME})
endfunction()

# ombrel_library(NAME <name> DIRS <source dirs...> [NONRECURSIVE] DEPS <libs...>
#                [INCLUDES <dirs...>] [SYSTEM_INCLUDES <dirs...>])
# A static library of every *.cpp below DIRS, with INCLUDES (default: DIRS) as
# public include folders. While a library has no sources yet it is an interface library, so
# the tree configures from the first commit on.
function(ombrel_library)
  cmake_parse_arguments(L "NONRECURSIVE" "NAME" "DIRS;DEPS;INCLUDES;SYSTEM_INCLUDES" ${ARGN})
  set(srcs)
  if(NOT L_INCLUDES)
    set(L_INCLUDES ${L_DIRS})
  endif()
  foreach(d ${L_DIRS})
    if(L_NONRECURSIVE)
      file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    else()
      file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    endif()
    list(APPEND srcs ${s})
  endforeach()
  if(srcs)
    add_library(${L_NAME} STATIC ${srcs})
    target_include_directories(${L_NAME} PUBLIC ${L_INCLUDES})
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
    if(L_SYSTEM_INCLUDES)
      target_include_directories(${L_NAME} SYSTEM PUBLIC ${L_SYSTEM_INCLUDES})
    endif()
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${L_INCLUDES})
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
    if(L_SYSTEM_INCLUDES)
      target_include_directories(${L_NAME} SYSTEM INTERFACE ${L_SYSTEM_INCLUDES})
    endif()
  endif()
endfunction()

# Libraries that hold static registrars (classes created by name) are linked
# whole, so that the linker keeps registrars nothing else refers to.
function(ombrel_link_whole target)
  set(whole "")
  foreach(lib ${ARGN})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
      list(APPEND whole ${lib})
    else()
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
  # The libraries also reach each other as plain dependencies; CMake refuses
  # one library with two link features unless one is named for all of them.
  if(whole)
    list(JOIN whole "," names)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,${names}")
  endif()
endfunction()
