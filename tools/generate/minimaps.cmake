# The in-game minimap image of each level, made from the level's heightfield,
# and the same picture as the server browser's preview.
foreach(level training_ground crater soccer_pitch relay_ridge)
  ombrel_generate(
    OUTPUT ${OMBREL_DATA_DIR}/levels/${level}/minimap.dds ${OMBREL_DATA_DIR}/levels/${level}/minimap.png
    COMMAND make_minimaps ${OMBREL_DATA_DIR}/levels/${level}
    DEPENDS ${OMBREL_DATA_DIR}/levels/${level}/terrain.hm
    COMMENT "Generating the minimap image of ${level}")
endforeach()
