# What the beaconstrike client draws beside the beacon models: the territory
# wall textures, the beacons' minimap icons and the energy ray model.
set(OMBREL_BEACON_VISUAL_FILES
  ${OMBREL_DATA_DIR}/textures/border/border_attacker.tga ${OMBREL_DATA_DIR}/textures/border/border_defender.tga
  ${OMBREL_DATA_DIR}/textures/hud/minimap/beacon_attacker.dds
  ${OMBREL_DATA_DIR}/textures/hud/minimap/beacon_attacker_inactive.dds
  ${OMBREL_DATA_DIR}/textures/hud/minimap/beacon_defender.dds
  ${OMBREL_DATA_DIR}/textures/hud/minimap/beacon_defender_inactive.dds
  ${OMBREL_DATA_DIR}/models/energy_ray.ovm ${OMBREL_DATA_DIR}/textures/models/energy_ray.tga)
ombrel_generate(
  OUTPUT ${OMBREL_BEACON_VISUAL_FILES}
  COMMAND make_beacon_visuals ${OMBREL_DATA_DIR}/textures ${OMBREL_DATA_DIR}/textures/hud/minimap
          ${OMBREL_DATA_DIR}/models
  COMMENT "Generating the beaconstrike territory textures, beacon icons and energy ray")
