# The second deathmatch level: a 384 m square with a crater in the middle and
# a hollow for a pond outside it,
# 193 x 193 samples at 2 m spacing.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/levels/crater/terrain.hm
  COMMAND make_terrain ${OMBREL_DATA_DIR}/levels/crater/terrain.hm 193 2.0 crater
  COMMENT "Generating the terrain of crater")
