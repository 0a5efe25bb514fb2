# Which folder of src/ may include which: run as `cmake -DSRC=<path to src> -P layers.cmake`.
# Every file under SRC is read; each `#include "x/..."` whose first part names a folder of
# SRC counts, and fails the check unless the table below allows it.
#
# The table: a folder, then every folder it may include (itself is always allowed).
#   core <- client <- engine <- library, conversations <- app
# library and conversations are siblings; conversations uses library's logic (ChatGeneration
# reads the installed models), library never uses conversations. Logic folders never include
# a views/ folder. A subsystem's views may include their own subsystem, core, core/views and
# the logic below them, never app/ and never another subsystem's views. "main" is the files
# directly in src/ (main.cpp). src/CMakeLists.txt links each folder's library from this same
# table, so a use the table forbids fails the build too.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(LAYERS
  "core:"
  "client:                core"
  "engine:                client core"
  "library:               engine client core"
  "conversations:         library engine client core"
  "app:                   conversations library engine client core"
  "core/views:            core"
  "engine/views:          engine client core core/views"
  "library/views:         library engine client core core/views"
  "conversations/views:   conversations library engine client core core/views"
  "app/views:             app conversations library engine client core
                          app/views conversations/views library/views engine/views core/views"
  "main:                  app app/views conversations library engine client core
                          conversations/views library/views engine/views core/views")

# LAYER_FOLDERS: the folders of the table; LAYER_ALLOWED_<folder>: what each may include.
set(LAYER_FOLDERS "")
foreach(layer_row IN LISTS LAYERS)
  string(REGEX REPLACE "[ \t\n]+" " " layer_row "${layer_row}")
  string(REGEX MATCH "^([^:]+): *(.*)$" _ "${layer_row}")
  set(layer_from "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" layer_tos)
  separate_arguments(layer_tos UNIX_COMMAND "${layer_tos}")
  set(LAYER_ALLOWED_${layer_from} ${layer_from} ${layer_tos})
  list(APPEND LAYER_FOLDERS ${layer_from})
endforeach()

# Included by src/CMakeLists.txt, which links its libraries from the same table: stop here.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "layers.cmake: pass the source folder as -DSRC=<path to src>")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

# The layer of a path relative to src/: "main" for a file directly in src/, else its first
# folder, with "/views" when the second part is views.
function(layer_of rel out)
  string(REPLACE "/" ";" parts "${rel}")
  list(LENGTH parts n)
  if(n LESS 2)
    set(${out} main PARENT_SCOPE)
    return()
  endif()
  list(GET parts 0 top)
  list(GET parts 1 second)
  if(n GREATER 2 AND second STREQUAL "views")
    set(${out} "${top}/views" PARENT_SCOPE)
  else()
    set(${out} "${top}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*")
list(SORT files)
set(bad "")
set(checked 0)
foreach(rel IN LISTS files)
  layer_of("${rel}" from)
  # Lines as a list with their numbers: the list separators and brackets are masked first.
  file(READ "${SRC}/${rel}" text)
  if(NOT text MATCHES "#[ \t]*include")
    continue()
  endif()
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/([^\"]*))\"")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    if(NOT IS_DIRECTORY "${SRC}/${CMAKE_MATCH_2}")
      continue() # not one of our folders
    endif()
    math(EXPR checked "${checked} + 1")
    layer_of("${path}" to)
    if(NOT from IN_LIST LAYER_FOLDERS)
      list(APPEND bad "src/${rel}:${number}: ${from} is not in the table (#include \"${path}\")")
    elseif(NOT to IN_LIST LAYER_FOLDERS)
      list(APPEND bad "src/${rel}:${number}: ${to} is not in the table (#include \"${path}\")")
    elseif(NOT to IN_LIST LAYER_ALLOWED_${from})
      list(APPEND bad "src/${rel}:${number}: ${from} -> ${to} (#include \"${path}\")")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "layers.cmake: no include of ours found under ${SRC}")
endif()
if(bad)
  list(LENGTH bad count)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${count} include(s) the layer table in tests/layers.cmake does not allow:\n  ${text}")
endif()
message(STATUS "layers: ${checked} includes of ours, all allowed by the table")
