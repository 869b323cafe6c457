# desk_add_form_definitions(TARGET file.form ...)
# Compiles each form definition into TARGET: a generated .cpp holds the text
# (UTF-8, as on disk) and registers it under the class named at its head, so
# the library that owns a form class also owns its definition. The file name
# (without folders) is kept for messages such as "foo.form:4: ...".
set(DESK_FORMS_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_form.cmake CACHE INTERNAL "")

function(desk_add_form_definitions target)
  foreach(form IN LISTS ARGN)
    get_filename_component(abs ${form} ABSOLUTE)
    get_filename_component(name ${form} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/forms_generated/${name}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNAME=${name} -P ${DESK_FORMS_EMBED_SCRIPT}
      DEPENDS ${abs} ${DESK_FORMS_EMBED_SCRIPT}
      COMMENT "Embedding form definition ${name}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
