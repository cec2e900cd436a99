# The first deathmatch level: a 257 x 257 heightfield at 2 m spacing.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/levels/training_ground/terrain.hm
  COMMAND make_terrain ${OMBREL_DATA_DIR}/levels/training_ground/terrain.hm 257 2.0
  COMMENT "Generating the terrain of training_ground")
