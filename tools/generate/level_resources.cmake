# The resource list of every level folder with a committed level description:
# what the client preloads when it loads the level, so that a first play
# loads nothing while the match runs. The list names the data the other steps
# make, so the step runs after all of them: deferred to the end of this
# folder, when every step has added its files.
file(GLOB OMBREL_RESOURCE_LEVELS CONFIGURE_DEPENDS ${OMBREL_DATA_DIR}/levels/*/objects.xml)
file(GLOB OMBREL_RESOURCE_EFFECTS CONFIGURE_DEPENDS ${OMBREL_DATA_DIR}/effects/*.xml)
function(ombrel_level_resources)
  get_property(made GLOBAL PROPERTY OMBREL_GENERATED_FILES)
  set(lists "")
  foreach(description ${OMBREL_RESOURCE_LEVELS})
    get_filename_component(folder ${description} DIRECTORY)
    get_filename_component(level ${folder} NAME)
    ombrel_generate(
      OUTPUT ${folder}/resources.xml
      COMMAND make_level_resources ${PROJECT_SOURCE_DIR} ${level}
      DEPENDS ${description} ${made} ${OMBREL_RESOURCE_EFFECTS}
      COMMENT "Generating the resource list of ${level}")
    list(APPEND lists ${folder}/resources.xml)
  endforeach()
  add_custom_target(level_resources DEPENDS ${lists})
  add_dependencies(generated_data level_resources)
endfunction()
cmake_language(DEFER CALL ombrel_level_resources)
