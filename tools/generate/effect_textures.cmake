# The particle textures of the effects (data/particle_effects name them).
set(OMBREL_PARTICLE_TEXTURES ${OMBREL_DATA_DIR}/textures/particles)
set(OMBREL_PARTICLE_TEXTURE_FILES "")
foreach(name smoke.tga fire.tga spark.tga flare.tga dirt.tga water.tga tracer.tga)
  list(APPEND OMBREL_PARTICLE_TEXTURE_FILES ${OMBREL_PARTICLE_TEXTURES}/${name})
endforeach()
ombrel_generate(
  OUTPUT ${OMBREL_PARTICLE_TEXTURE_FILES}
  COMMAND make_effect_textures ${OMBREL_PARTICLE_TEXTURES}
  COMMENT "Generating the particle textures")
