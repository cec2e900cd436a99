# The soccer level: a walled 128 m pitch (129 x 129 samples at 1 m spacing),
# and the models of its goals (the ball is a vehicle model).
ombrel_generate(
  OUTPUT ${OMBREL_DATA_DIR}/levels/soccer_pitch/terrain.hm ${OMBREL_DATA_DIR}/models/goal_blue.ovm
         ${OMBREL_DATA_DIR}/models/goal_red.ovm ${OMBREL_DATA_DIR}/textures/models/goal_blue.tga
         ${OMBREL_DATA_DIR}/textures/models/goal_red.tga
  COMMAND make_soccer_pitch ${OMBREL_DATA_DIR}/levels/soccer_pitch/terrain.hm ${OMBREL_DATA_DIR}/models
          ${OMBREL_DATA_DIR}/textures/models
  COMMENT "Generating the soccer pitch and its goals")
