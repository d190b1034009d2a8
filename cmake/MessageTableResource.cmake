# qv_add_message_table_resource(<target> <table.cpp> <program>): an OBJECT
# library <target> holding the event texts of <table.cpp> as a message-table
# resource of <program>, where the event viewer reads them:
# table -> .mc (MessageTableToMc.cmake) -> windmc -> .rc and .bin -> windres.
function(qv_add_message_table_resource target table program)
  get_filename_component(name ${table} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/mc)
  add_custom_command(
    OUTPUT ${out}/${name}.rc ${out}/${name}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${CMAKE_CURRENT_SOURCE_DIR}/${table} -DMC=${out}/${name}.mc
            -P ${PROJECT_SOURCE_DIR}/cmake/MessageTableToMc.cmake
    COMMAND ${QV_WINDMC} -U -h ${out} -r ${out} ${out}/${name}.mc
    DEPENDS ${table} ${PROJECT_SOURCE_DIR}/cmake/MessageTableToMc.cmake
    COMMENT "Message table of ${program}")
  add_library(${target} OBJECT ${out}/${name}.rc)
  target_include_directories(${target} PRIVATE ${out})
endfunction()
