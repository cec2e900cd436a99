# The client's images of each level: the colour lightmap and the detail map,
# made from the level's heightfield.
foreach(level training_ground crater relay_ridge soccer_pitch)
  ombrel_generate(
    OUTPUT ${OMBREL_DATA_DIR}/levels/${level}/lm_color.png ${OMBREL_DATA_DIR}/levels/${level}/detail.png
    COMMAND make_level_maps ${OMBREL_DATA_DIR}/levels/${level}
    DEPENDS ${OMBREL_DATA_DIR}/levels/${level}/terrain.hm
    COMMENT "Generating the lightmap and detail map of ${level}")
endforeach()
