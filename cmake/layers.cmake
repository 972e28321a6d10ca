# The layers of src/ as libraries. Each layer gets an include root of its own
# in the build tree, holding nothing but a link to its folder:
#
#   <build>/layers/<layer>/<layer> -> <source>/src/<layer>
#
# so `#include "scan/probe.h"` resolves only for code whose include path has
# the scan root, i.e. the scan library itself and whatever links it. src/
# itself is on no include path.

# kav_layer_root(LAYER OUT) makes the root of LAYER and names it in OUT.
function(kav_layer_root layer out)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  # Made anew at every configure, so a moved source tree is followed.
  file(REMOVE ${root}/${layer})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kav_layer(LAYER SOURCES...) builds the library kav_LAYER, which sees its own
# layer's headers and, through its links, those of the layers it may use.
function(kav_layer layer)
  kav_layer_root(${layer} root)
  add_library(kav_${layer} STATIC ${ARGN})
  target_include_directories(kav_${layer} PUBLIC ${root})
endfunction()
