# The client's images of the beaconstrike level relay_ridge (the client's
# level loading needs them): made as those of the other levels, in a step
# of their own so that the list of level_maps.cmake stays as it is.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/levels/relay_ridge/lm_color.png ${OMBREL_DATA_DIR}/levels/relay_ridge/detail.png
  COMMAND make_level_maps ${OMBREL_DATA_DIR}/levels/relay_ridge
  DEPENDS ${OMBREL_DATA_DIR}/levels/relay_ridge/terrain.hm
  COMMENT "Generating the lightmap and detail map of relay_ridge")
