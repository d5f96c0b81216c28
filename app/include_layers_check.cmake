# Checks that the includes between the folders of app/ run one way:
#   cmake -DAPP_DIR=<app folder> [-DGRAPH=ON] -P include_layers_check.cmake
#
# The layers, highest first: the shell composes; the screens bind to presenters; the view
# model and the design system (app/ui) sit side by side below the screens and know nothing of
# each other; the AI layer; the services, the collection and the inventory; the client and the
# HTTP client; the plain model values. A file may include its own folder and any lower layer,
# never a higher one nor a sibling of its own layer, so there is no circle either. Tests and
# testing/ folders count as their folder's code. With GRAPH=ON it prints the folder graph.

cmake_minimum_required(VERSION 3.20)

set(layer_shell 7)
set(layer_screens 6)
set(layer_viewmodel 5)
set(layer_ui 5)
set(layer_ai 4)
set(layer_services 3)
set(layer_collection 3)
set(layer_inventory 3)
set(layer_client 2)
set(layer_http 2)
set(layer_model 1)
# Outside any layer: the program's main and the packaging's end-to-end test run the whole.
set(outside main.cc dist)

if(NOT APP_DIR)
  message(FATAL_ERROR "APP_DIR is not set")
endif()
file(GLOB_RECURSE sources RELATIVE ${APP_DIR} ${APP_DIR}/*.h ${APP_DIR}/*.cc)
list(SORT sources)
set(faults 0)
set(edges)
foreach(rel IN LISTS sources)
  string(REGEX MATCH "^[^/]+" from ${rel})
  if(from IN_LIST outside)
    continue()
  endif()
  if(NOT DEFINED layer_${from})
    message(SEND_ERROR "app/${from}: a folder of no layer; name its layer in include_layers_check.cmake")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(STRINGS ${APP_DIR}/${rel} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"app/[A-Za-z0-9_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"app/([A-Za-z0-9_]+)/.*$" "\\1" to "${line}")
    if(to STREQUAL from)
      continue()
    endif()
    list(APPEND edges "${from} -> ${to}")
    if(NOT DEFINED layer_${to})
      message(SEND_ERROR "app/${rel}: includes app/${to}, a folder of no layer")
      math(EXPR faults "${faults} + 1")
    elseif(NOT layer_${to} LESS layer_${from})
      message(SEND_ERROR "app/${rel}: app/${from} includes app/${to}, which is not a lower layer: ${line}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
if(GRAPH)
  list(REMOVE_DUPLICATES edges)
  list(SORT edges)
  foreach(edge IN LISTS edges)
    message(STATUS "${edge}")
  endforeach()
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers of app/")
endif()
