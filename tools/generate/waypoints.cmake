# The bots' waypoint grid of every level folder with a committed level
# description: levels added later get theirs without an edit here. A level's
# grid follows its terrain (generated or committed), its objects and the
# rigid-body descriptions that say which objects are static.
file(GLOB OMBREL_LEVEL_DESCRIPTIONS CONFIGURE_DEPENDS ${OMBREL_DATA_DIR}/levels/*/objects.xml)
file(GLOB OMBREL_BODY_DESCRIPTIONS CONFIGURE_DEPENDS ${OMBREL_DATA_DIR}/models/*.xml)
foreach(description ${OMBREL_LEVEL_DESCRIPTIONS})
  get_filename_component(folder ${description} DIRECTORY)
  get_filename_component(level ${folder} NAME)
  ombrel_generate(
    OUTPUT ${folder}/waypoints.bin
    COMMAND make_waypoints ${PROJECT_SOURCE_DIR} ${level}
    DEPENDS ${description} ${folder}/terrain.hm ${OMBREL_BODY_DESCRIPTIONS}
    COMMENT "Generating the waypoint grid of ${level}")
endforeach()
