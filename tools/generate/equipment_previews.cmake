# The equipment screen's previews of the weapon pairs and the skill pairs.
set(OMBREL_EQUIPMENT_PREVIEWS "")
foreach(a 0 1 2)
  foreach(b 0 1 2)
    list(APPEND OMBREL_EQUIPMENT_PREVIEWS ${OMBREL_DATA_DIR}/textures/gui/primary_weapon${a}secondary_weapon${b}.png
         ${OMBREL_DATA_DIR}/textures/gui/first_skill${a}second_skill${b}.png)
  endforeach()
endforeach()
ombrel_generate(
  OUTPUT ${OMBREL_EQUIPMENT_PREVIEWS}
  COMMAND make_equipment_previews ${OMBREL_DATA_DIR}/textures/gui
  COMMENT "Drawing the equipment previews")
