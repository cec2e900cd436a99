# The water surface: its model and the distortion and wave textures of its
# shader.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/models/water.ovm ${OMBREL_DATA_DIR}/textures/water_dudv.dds
         ${OMBREL_DATA_DIR}/textures/water_normals.dds
  COMMAND make_water ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures
  COMMENT "Generating the water model and textures")
