list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/spatial_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emboss_sharpen.cpp)
