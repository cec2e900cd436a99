# The simple shapes every level may use.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/models/box.ovm ${OMBREL_DATA_DIR}/models/sphere.ovm
         ${OMBREL_DATA_DIR}/models/block.ovm
  COMMAND make_models ${OMBREL_DATA_DIR}/models
  COMMENT "Generating the models")
