# The build enforces the layers through include folders: each library exports
# only its own public folder, so an engine file that includes a game header,
# or a server library that includes a client header, does not compile. These
# tests show it with probes, each a file compiled against one library's
# include folders; they build probe targets of this build folder, one at a
# time (RESOURCE_LOCK), and need the libraries built first (as scripts/test.sh
# does). A further test checks what the dedicated server links.
#
# ombrel_layer_probe(<name> <library> fail <header> | pass)
function(ombrel_layer_probe name library expect)
  set(target layer_probe_${name})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/layer_probes/${name}.cpp)
  target_link_libraries(${target} PRIVATE ${library})
  set(header "")
  if(ARGC GREATER 3)
    set(header ${ARGV3})
  endif()
  add_test(NAME layers_${name}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DTARGET=${target} -DEXPECT=${expect}
            -DHEADER=${header} -P ${PROJECT_SOURCE_DIR}/cmake/CheckProbe.cmake)
  set_tests_properties(layers_${name} PROPERTIES LABELS layers RESOURCE_LOCK ombrel_build_folder TIMEOUT ${OMBREL_TEST_TIMEOUT})
endfunction()

ombrel_layer_probe(engine_includes_game orvane_core fail rules/Score.h)
ombrel_layer_probe(game_core_includes_game_client game_core fail weapons/ShieldClient.h)
ombrel_layer_probe(server_includes_engine_client dedicated_core fail scene/DeleteNodeVisitor.h)
ombrel_layer_probe(server_includes_own_layers dedicated_core pass)

if(TARGET ombreld)
  add_test(NAME layers_ombreld_links_no_client_library
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:ombreld> -P ${PROJECT_SOURCE_DIR}/cmake/CheckServerLinks.cmake)
  set_tests_properties(layers_ombreld_links_no_client_library PROPERTIES LABELS layers TIMEOUT ${OMBREL_TEST_TIMEOUT})
endif()
