# The levels' sky dome ("skydome.model" of every shipped level) and its texture.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/models/sky_dome.ovm ${OMBREL_DATA_DIR}/textures/models/sky_dome.tga
  COMMAND make_sky_dome ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the sky dome")
