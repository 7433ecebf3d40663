# Hidden messages: embedding and extraction share one stored-format header.
#
# The default password is the library's one setting. Pictures written with
# one value can only be read by a build configured with the same value, so
# it is chosen once here and reaches the code through a single generated
# header.
set(QX_DEFAULT_MESSAGE_PASSWORD "QxfxHiddenMessageDefaultKey01" CACHE STRING
    "Default password of the hidden-message effects: 29 printable ASCII characters")
string(LENGTH "${QX_DEFAULT_MESSAGE_PASSWORD}" _qx_password_length)
string(FIND "${QX_DEFAULT_MESSAGE_PASSWORD}" "\"" _qx_quote)
string(FIND "${QX_DEFAULT_MESSAGE_PASSWORD}" "\\" _qx_backslash)
if(NOT _qx_password_length EQUAL 29 OR NOT QX_DEFAULT_MESSAGE_PASSWORD MATCHES "^[ -~]+$"
   OR NOT _qx_quote EQUAL -1 OR NOT _qx_backslash EQUAL -1)
  message(FATAL_ERROR "QX_DEFAULT_MESSAGE_PASSWORD must be 29 printable ASCII characters without '\"' or '\\'")
endif()
set(QX_MESSAGE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/hidden_message/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/default_password.h.in
               ${QX_MESSAGE_GENERATED_DIR}/qx_message_default_password.h @ONLY)
set_property(GLOBAL PROPERTY QX_MESSAGE_GENERATED_DIR ${QX_MESSAGE_GENERATED_DIR})

list(APPEND QX_EFFECT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidden_message.cpp)
