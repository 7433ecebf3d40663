list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/resize_region.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contour_points.cpp
  ${CMAKE_CURRENT_LIST_DIR}/perimeter.cpp)
