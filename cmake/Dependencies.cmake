# Every third-party library the project links, found once here so that the
# library CMake files only name imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost REQUIRED COMPONENTS filesystem)

pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(PCRE REQUIRED IMPORTED_TARGET libpcre)
pkg_check_modules(ODE REQUIRED IMPORTED_TARGET ode)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_path(LOKI_INCLUDE_DIR loki/Singleton.h)
find_library(LOKI_LIBRARY NAMES loki)
if(NOT LOKI_INCLUDE_DIR OR NOT LOKI_LIBRARY)
  message(FATAL_ERROR "Loki not found (package libloki-dev)")
endif()
add_library(loki::loki UNKNOWN IMPORTED)
set_target_properties(loki::loki PROPERTIES
  IMPORTED_LOCATION ${LOKI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LOKI_INCLUDE_DIR})

if(OMBREL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OMBREL_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

if(OMBREL_CLIENT)
  find_package(OpenGL REQUIRED)
  find_package(GLUT REQUIRED)
  find_package(GLEW REQUIRED)
  find_package(SDL REQUIRED)
  find_package(X11 REQUIRED)
  find_package(OpenAL REQUIRED)
  find_package(OpenSceneGraph 3.6 REQUIRED COMPONENTS osgDB osgGA osgUtil osgViewer osgText osgParticle)
  pkg_check_modules(CEGUI REQUIRED IMPORTED_TARGET CEGUI-0 CEGUI-0-OPENGL)
  pkg_check_modules(ALUT REQUIRED IMPORTED_TARGET freealut)
  pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
  pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
endif()
