# The project's warnings: one strict set, errors for the project's own code.
# GoogleTest is built without it (it is not ours to fix).
#
# kav_warnings is linked to every target of the project's own folders by
# kav_link_warnings(), called once at the end of the top-level CMakeLists, so
# a new target cannot be left out. A custom command that runs a compiler of
# its own passes ${KAV_WARNINGS_C} itself. KAV_WERROR=OFF keeps them warnings, for
# trying a compiler the code has not met yet.
option(KAV_WERROR "Treat the project's warnings as errors" ON)

set(KAV_WARNINGS_C -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
set(KAV_WARNINGS_CXX ${KAV_WARNINGS_C} -Wnon-virtual-dtor -Wold-style-cast)
if(KAV_WERROR)
  list(APPEND KAV_WARNINGS_C -Werror)
  list(APPEND KAV_WARNINGS_CXX -Werror)
endif()

add_library(kav_warnings INTERFACE)
target_compile_options(kav_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C>:${KAV_WARNINGS_C}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${KAV_WARNINGS_CXX}>")

# kav_link_warnings(DIR...) links kav_warnings to every compiled target made
# in DIR and the folders below it.
function(kav_link_warnings)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_link_libraries(${target} PRIVATE kav_warnings)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    # GoogleTest's folder lies outside the source tree.
    list(FILTER subdirs INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/")
    kav_link_warnings(${subdirs})
  endforeach()
endfunction()
