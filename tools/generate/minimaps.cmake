# The in-game minimap image of each level, made from the level's heightfield.
foreach(level training_ground crater soccer_pitch relay_ridge)
  ombrel_generate(
    OUTPUT ${OMBREL_DATA_DIR}/levels/${level}/minimap.dds
    COMMAND make_minimaps ${OMBREL_DATA_DIR}/levels/${level}
    DEPENDS ${OMBREL_DATA_DIR}/levels/${level}/terrain.hm
    COMMENT "Generating the minimap image of ${level}")
endforeach()
