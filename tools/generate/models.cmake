# The simple shapes every level may use, with their textures.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/models/box.ovm ${OMBREL_DATA_DIR}/models/sphere.ovm
         ${OMBREL_DATA_DIR}/models/block.ovm ${OMBREL_DATA_DIR}/textures/models/block_stone.tga
         ${OMBREL_DATA_DIR}/textures/models/box_planks.tga ${OMBREL_DATA_DIR}/textures/models/sphere_rubber.tga
  COMMAND make_models ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the models")
