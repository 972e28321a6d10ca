# A quoted include is looked up beside the including file before any include
# root, so "../app/x.h" would reach past the roots. Fails naming every file
# under SOURCE_DIR that climbs out of its folder that way.
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(offenders "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(lines)
    list(APPEND offenders "${source}: ${lines}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "includes that climb out of their folder:\n${text}")
endif()
