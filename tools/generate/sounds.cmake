# The game's sound effects and menu music, synthesised and encoded as Ogg
# Vorbis. The encoder libraries are linked to this one tool only.
if(OMBREL_CLIENT)
  pkg_check_modules(SOUND_ENCODER REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
  target_link_libraries(make_sounds PRIVATE PkgConfig::SOUND_ENCODER)
  set(sound_names
      engine projectile_flight mg_loop flame_loop laser_loop tractor_loop
      cannon_fire missile_launch explosion projectile_hit_tank projectile_indirect_hit_tank
      mine_explosion mg_hit_tank1 mg_hit_tank2 mg_hit_tank3 mg_hit_other mg_hit_water
      flamethrower_hit water_boil collision_tank collision_other shield lay_mine
      mg_overheating upgrade_available need_assistance acknowledged beacon_pickup
      beacon_drop defender_loses_base attacker_conquers_base attacker_wins defender_wins)
  set(sound_files ${OMBREL_DATA_DIR}/sounds/music/menu.ogg)
  foreach(name ${sound_names})
    list(APPEND sound_files ${OMBREL_DATA_DIR}/sounds/${name}.ogg)
  endforeach()
  ombrel_generate(
    OUTPUT ${sound_files}
    COMMAND make_sounds ${OMBREL_DATA_DIR}/sounds
    COMMENT "Synthesising the sound effects and the menu music")
else()
  set_target_properties(make_sounds PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
