list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/alpha_blend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feather_texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faded_mask.cpp)
