# The models and textures of the rendering tests and the scene benchmark.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/models/scene_crate.ovm ${OMBREL_DATA_DIR}/models/scene_shrub.ovm
         ${OMBREL_DATA_DIR}/models/scene_tank.ovm ${OMBREL_DATA_DIR}/textures/models/scene_checker.tga
         ${OMBREL_DATA_DIR}/textures/models/scene_leaves.tga ${OMBREL_DATA_DIR}/textures/models/scene_metal.tga
  COMMAND make_models --scene ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the scene test models")
