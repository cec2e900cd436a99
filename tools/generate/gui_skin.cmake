# The GUI skin and the font the client's screens use come from Debian's
# packages (libcegui-mk2-data, fonts-dejavu-core): they are copied into the
# data tree, where the GUI's resource folders point.
set(OMBREL_CEGUI_DATA /usr/share/cegui-0.8.7)
set(OMBREL_GUI_SKIN_FILES
  ${OMBREL_CEGUI_DATA}/imagesets/WindowsLook.imageset=${OMBREL_DATA_DIR}/gui/imagesets/WindowsLook.imageset
  ${OMBREL_CEGUI_DATA}/imagesets/WindowsLook.png=${OMBREL_DATA_DIR}/gui/imagesets/WindowsLook.png
  ${OMBREL_CEGUI_DATA}/schemes/WindowsLook.scheme=${OMBREL_DATA_DIR}/gui/schemes/WindowsLook.scheme
  ${OMBREL_CEGUI_DATA}/looknfeel/WindowsLook.looknfeel=${OMBREL_DATA_DIR}/gui/looknfeel/WindowsLook.looknfeel
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf=${OMBREL_DATA_DIR}/fonts/DejaVuSans.ttf)
foreach(pair ${OMBREL_GUI_SKIN_FILES})
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  add_custom_command(OUTPUT ${to} COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to} DEPENDS ${from}
    COMMENT "Copying ${from} into the data tree" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY OMBREL_GENERATED_FILES ${to})
endforeach()
