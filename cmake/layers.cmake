# The layers of src/ as libraries. Each layer gets an include root of its own
# in the build tree, holding nothing but links to its folder's headers:
#
#   <build>/layers/<name>/<folder>/x.h -> <source>/src/<folder>/x.h
#
# so `#include "scan/probe.h"` resolves only for code whose include path has
# the scan root, i.e. the scan library itself and whatever links it. A
# folder's subfolders are not in its root: each is a library with a root of
# its own (the Win32 adapters' concerns, src/platform/win32/CMakeLists.txt).
# src/ itself is on no include path.

# kav_layer_root(NAME FOLDER OUT) makes the root NAME for the headers of
# src/FOLDER and names it in OUT.
function(kav_layer_root name folder out)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  # Made anew at every configure, so a moved source tree is followed, and
  # the glob makes the build configure again when a header comes or goes.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src/${folder}
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kav_layer(LAYER SOURCES...) builds the library kav_LAYER, which sees its own
# layer's headers and, through its links, those of the layers it may use.
function(kav_layer layer)
  kav_layer_root(${layer} ${layer} root)
  add_library(kav_${layer} STATIC ${ARGN})
  target_include_directories(kav_${layer} PUBLIC ${root})
endfunction()
