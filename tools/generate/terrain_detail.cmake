# The terrain's detail textures in every shipped level folder and the
# instanced grass the levels scatter over their grass.
set(_terrain_detail_outputs ${OMBREL_DATA_DIR}/models/grass_tuft.ovm
    ${OMBREL_DATA_DIR}/textures/models/grass_blades.tga)
set(_terrain_detail_levels)
foreach(level training_ground crater relay_ridge soccer_pitch)
  list(APPEND _terrain_detail_outputs ${OMBREL_DATA_DIR}/levels/${level}/detail_grass.png
       ${OMBREL_DATA_DIR}/levels/${level}/detail_rock.png)
  list(APPEND _terrain_detail_levels ${OMBREL_DATA_DIR}/levels/${level})
endforeach()
ombrel_generate(
  OUTPUT ${_terrain_detail_outputs}
  COMMAND make_terrain_detail ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models ${_terrain_detail_levels}
  COMMENT "Generating the terrain detail textures and the grass model")
