# ombrel_add_tests(LABEL <label> LIBS <libs...> [SOURCES <files...>])
# Makes one GoogleTest executable per test source (so one broken test file
# never hides the others) and registers its tests with CTest under LABEL.
# Without SOURCES every *.cpp of the calling folder is taken.
function(ombrel_add_tests)
  cmake_parse_arguments(T "" "LABEL" "LIBS;SOURCES" ${ARGN})
  if(NOT OMBREL_TESTS)
    return()
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(src ${T_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    set(exe ${T_LABEL}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # Fixtures shared by the tests of several libraries.
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/libs/testsupport)
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "OMBREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# ombrel_add_benchmark(NAME <name> SOURCES <files...> LIBS <libs...>)
function(ombrel_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "LIBS;SOURCES" ${ARGN})
  if(NOT OMBREL_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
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
  foreach(lib ${ARGN})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    else()
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
