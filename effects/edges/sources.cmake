list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/anti_alias.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edge_detector.cpp)
