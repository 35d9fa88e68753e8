# The source folders are layers, each a static library that may include only
# its own headers and those of the layers below it. Every layer compiles
# against a view of the source tree that holds exactly those folders (links
# in the build tree), so an include that runs up a layer, or sideways into a
# layer it does not name, fails to compile: "No such file or directory".
# Every header is also compiled on its own within its layer's view, so a
# header that reaches up fails even when no source of the layer includes it.

set(KLD_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# Makes the include view <name> holding the given source folders.
function(kld_include_view name)
  set(view ${KLD_LAYER_ROOT}/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# kld_layer(<name> [USES <lower layers...>] [SOURCES <extra sources...>]
#           [LIBRARIES <link libraries...>])
# Builds the library kld_<name> from src/<name>/*.cpp and the extra sources.
# USES lists every layer whose headers it may include; the first of them is
# linked (each layer links the one below, so the chain carries the rest).
function(kld_layer name)
  cmake_parse_arguments(LAYER "" "" "USES;SOURCES;LIBRARIES" ${ARGN})
  kld_include_view(${name} ${LAYER_USES} ${name})

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
  set(checks)
  foreach(header IN LISTS headers)
    get_filename_component(stem ${header} NAME_WE)
    set(check ${CMAKE_BINARY_DIR}/header_checks/${name}/${stem}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${name}/${stem}.h\"\n")
    list(APPEND checks ${check})
  endforeach()

  list(REVERSE LAYER_USES)
  if(NOT sources AND NOT LAYER_SOURCES AND NOT checks)
    # A layer without code yet stands for the layer below it.
    add_library(kld_${name} INTERFACE)
    set(scope INTERFACE)
  else()
    add_library(kld_${name} STATIC ${sources} ${LAYER_SOURCES} ${checks})
    target_include_directories(kld_${name} PRIVATE ${KLD_LAYER_ROOT}/${name})
    set(scope PUBLIC)
  endif()
  if(LAYER_USES)
    list(GET LAYER_USES 0 below)
    target_link_libraries(kld_${name} ${scope} kld_${below})
  endif()
  target_link_libraries(kld_${name} ${scope} ${LAYER_LIBRARIES})
endfunction()

# Gives a target that sits on top of <layer> (a program, a test) the include
# view of that layer.
function(kld_use_layer target layer)
  target_include_directories(${target} PRIVATE ${KLD_LAYER_ROOT}/${layer})
  target_link_libraries(${target} PRIVATE kld_${layer})
endfunction()
