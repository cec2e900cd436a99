# The in-game minimap image of each level, made from the level's heightfield
# and its water bodies, and the same picture as the server browser's preview.
foreach(level training_ground crater soccer_pitch relay_ridge)
  ombrel_generate(
    OUTPUT ${OMBREL_DATA_DIR}/levels/${level}/minimap.dds ${OMBREL_DATA_DIR}/levels/${level}/minimap.png
    COMMAND make_minimaps ${PROJECT_SOURCE_DIR} ${level}
    DEPENDS ${OMBREL_DATA_DIR}/levels/${level}/terrain.hm ${OMBREL_DATA_DIR}/levels/${level}/objects.xml
            ${OMBREL_DATA_DIR}/models/water.xml
    COMMENT "Generating the minimap image of ${level}")
endforeach()
