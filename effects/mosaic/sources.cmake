list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/picturize_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picturize_tiles.cpp)
