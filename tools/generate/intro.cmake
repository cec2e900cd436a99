# The client's intro movie and the main menu's background (the movie's last
# frame). Needs Debian's FFmpeg libraries, which only the client build finds.
if(TARGET PkgConfig::FFMPEG)
  target_link_libraries(make_intro PRIVATE PkgConfig::FFMPEG)
  file(MAKE_DIRECTORY ${OMBREL_DATA_DIR}/movies)
  ombrel_generate(
    OUTPUT ${OMBREL_DATA_DIR}/movies/intro.avi ${OMBREL_DATA_DIR}/gui/imagesets/mainmenu_background.png
    COMMAND make_intro ${OMBREL_DATA_DIR}/movies/intro.avi ${OMBREL_DATA_DIR}/gui/imagesets/mainmenu_background.png
    COMMENT "Generating the intro movie and the main menu's background")
else()
  set_target_properties(make_intro PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
