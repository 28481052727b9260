# The INI reader as its own small static library: the program and the pane
# grid library both link it, so there is one reader and the library needs
# nothing else of the program. Included by whichever of the two comes first.
if(NOT TARGET halvex_inireader)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  add_library(halvex_inireader STATIC ${CMAKE_CURRENT_LIST_DIR}/inireader.cpp ${CMAKE_CURRENT_LIST_DIR}/inireader.h)
  # Sources include it as "base/inireader.h", like the rest of the program.
  target_include_directories(halvex_inireader PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(halvex_inireader PUBLIC Qt6::Core)
  set_target_properties(halvex_inireader PROPERTIES CXX_VISIBILITY_PRESET hidden)
  halvex_warnings(halvex_inireader)
endif()
