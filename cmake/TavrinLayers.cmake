# tavrin_add_layer(NAME [DIRECTORY DIR [EXCLUDE FILE...]] [SOURCES FILE...]
#                  [CATALOGUE FILE.msg] [LINKS TARGET...])
#
# Makes the object library tavrin_NAME from the .cpp files of DIR (not of
# its subfolders) and SOURCES. DIR is on the include path of the layer and of
# every layer that links it; so is the folder of the code made from
# CATALOGUE, a message catalogue (see tools/dev/make_messages.py). LINKS are
# the layers (and libraries) below it: their folders are all it sees besides
# include/. TAVRIN_LAYER_OPTIONS are added to every layer's compile options
# (the fuzz build instruments the library this way).
function(tavrin_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "DIRECTORY;CATALOGUE" "EXCLUDE;SOURCES;LINKS")
  set(sources)
  foreach(source IN LISTS layer_SOURCES)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
  endforeach()
  if(layer_DIRECTORY)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer_DIRECTORY}/*.cpp)
    foreach(excluded IN LISTS layer_EXCLUDE)
      list(REMOVE_ITEM found ${PROJECT_SOURCE_DIR}/${layer_DIRECTORY}/${excluded})
    endforeach()
    list(APPEND sources ${found})
  endif()
  if(layer_CATALOGUE)
    set(catalogue ${PROJECT_SOURCE_DIR}/${layer_CATALOGUE})
    set(generated ${PROJECT_BINARY_DIR}/generated/${name})
    get_filename_component(stem ${catalogue} NAME_WE)
    add_custom_command(
      OUTPUT ${generated}/${stem}.h ${generated}/${stem}.cpp
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/dev/make_messages.py
              ${catalogue} ${generated}
      DEPENDS ${catalogue} ${PROJECT_SOURCE_DIR}/tools/dev/make_messages.py
      COMMENT "Writing the message catalogue ${stem}")
    list(APPEND sources ${generated}/${stem}.h ${generated}/${stem}.cpp)
  endif()

  add_library(tavrin_${name} OBJECT ${sources})
  target_include_directories(tavrin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  if(layer_DIRECTORY)
    target_include_directories(tavrin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/${layer_DIRECTORY})
  endif()
  if(layer_CATALOGUE)
    target_include_directories(tavrin_${name} PUBLIC ${generated})
  endif()
  target_link_libraries(tavrin_${name} PUBLIC ${layer_LINKS})
  target_compile_options(tavrin_${name} PRIVATE ${TAVRIN_LAYER_OPTIONS})
endfunction()
