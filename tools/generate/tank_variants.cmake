# The soccer tank and the wrecks of destroyed tanks, with their textures;
# they use the tyre, metal and glow textures of the vehicle models.
set(OMBREL_TANK_VARIANT_MODELS dribbler hornet-d brummbaer-d dribbler-d)
set(OMBREL_TANK_VARIANT_TEXTURES dribbler_livery hornet_wreck brummbaer_wreck dribbler_wreck tractor_glow)
set(tank_variant_outputs "")
foreach(model ${OMBREL_TANK_VARIANT_MODELS})
  list(APPEND tank_variant_outputs ${OMBREL_DATA_DIR}/models/${model}.ovm)
endforeach()
foreach(texture ${OMBREL_TANK_VARIANT_TEXTURES})
  list(APPEND tank_variant_outputs ${OMBREL_DATA_DIR}/textures/models/${texture}.tga)
endforeach()
ombrel_generate(
  OUTPUT ${tank_variant_outputs}
  COMMAND make_tank_variants ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the soccer tank and the wrecks")
