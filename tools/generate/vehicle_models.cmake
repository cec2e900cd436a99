# The drawn models of the tanks, shells, missile, mine and ball, with their
# textures.
set(OMBREL_VEHICLE_MODELS hornet brummbaer projectile heavy_projectile missile mine soccerball)
set(OMBREL_VEHICLE_TEXTURES hornet_camo brummbaer_camo vehicle_tyre vehicle_metal vehicle_glow
  vehicle_shield vehicle_heal vehicle_fuel vehicle_laser mine_casing soccerball)
set(vehicle_outputs "")
foreach(model ${OMBREL_VEHICLE_MODELS})
  list(APPEND vehicle_outputs ${OMBREL_DATA_DIR}/models/${model}.ovm)
endforeach()
foreach(texture ${OMBREL_VEHICLE_TEXTURES})
  list(APPEND vehicle_outputs ${OMBREL_DATA_DIR}/textures/models/${texture}.tga)
endforeach()
ombrel_generate(
  OUTPUT ${vehicle_outputs}
  COMMAND make_vehicle_models ${OMBREL_DATA_DIR}/models ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the vehicle models")
