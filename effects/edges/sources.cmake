list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anti_alias.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edge_detector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistical_edges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direction_edges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binary_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smooth_edges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deinterlace.cpp)
