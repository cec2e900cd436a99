# The in-game HUD's textures and minimap icons.
set(OMBREL_HUD_TEXTURES ${OMBREL_DATA_DIR}/textures/hud)
set(OMBREL_HUD_TEXTURE_FILES "")
foreach(name back1.tga back2.tga timescore_back.tga bar.tga light.tga hit_marker.tga hit_feedback.tga
        crosshair_primary_weapon0.tga crosshair_primary_weapon1.tga crosshair_primary_weapon2.tga crosshair_primary_weapon3.tga mine_warning.tga
        tank_hornet.dds turret_hornet.dds tank_brummbaer.dds turret_brummbaer.dds
        minimap/tank_hornet.dds minimap/tank_brummbaer.dds minimap/tank_dribbler.dds minimap/soccerball.dds
        minimap/north.dds minimap/south.dds minimap/east.dds minimap/west.dds)
  list(APPEND OMBREL_HUD_TEXTURE_FILES ${OMBREL_HUD_TEXTURES}/${name})
endforeach()
ombrel_generate(
  OUTPUT ${OMBREL_HUD_TEXTURE_FILES}
  COMMAND make_hud_textures ${OMBREL_HUD_TEXTURES}
  COMMENT "Generating the HUD textures")

# The HUD's fonts come from Debian's packages (fonts-dejavu-core,
# fonts-freefont-ttf); DejaVuSans.ttf is copied with the GUI skin.
foreach(pair
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf=${OMBREL_DATA_DIR}/fonts/DejaVuSans-Bold.ttf
    /usr/share/fonts/truetype/freefont/FreeMono.ttf=${OMBREL_DATA_DIR}/fonts/FreeMono.ttf)
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 from)
  list(GET parts 1 to)
  add_custom_command(OUTPUT ${to} COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to} DEPENDS ${from}
    COMMENT "Copying ${from} into the data tree" VERBATIM)
  set_property(GLOBAL APPEND PROPERTY OMBREL_GENERATED_FILES ${to})
endforeach()
