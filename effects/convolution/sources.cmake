list(APPEND QX_EFFECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/spatial_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emboss_sharpen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/high_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mask_convolution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unsharp_mask.cpp)
