# The beaconstrike level: a 512 m square, 257 x 257 samples at 2 m spacing,
# with the beacon and dispenser models it needs.
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/levels/relay_ridge/terrain.hm ${OMBREL_DATA_DIR}/models/beacon_attacker.ovm
         ${OMBREL_DATA_DIR}/models/beacon_defender.ovm ${OMBREL_DATA_DIR}/models/beacon_dispenser.ovm
         ${OMBREL_DATA_DIR}/textures/models/beacon_attacker.tga ${OMBREL_DATA_DIR}/textures/models/beacon_defender.tga
         ${OMBREL_DATA_DIR}/textures/models/beacon_dispenser.tga
  COMMAND make_beaconstrike ${OMBREL_DATA_DIR}/levels/relay_ridge/terrain.hm ${OMBREL_DATA_DIR}/models
          ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the level relay_ridge and the beacon models")
