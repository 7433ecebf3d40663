# Runs after the effects library exists: the generated default-password
# header is visible to the hidden-message module only through qxfx's
# private include path.
get_property(_qx_message_generated_dir GLOBAL PROPERTY QX_MESSAGE_GENERATED_DIR)
target_include_directories(qxfx PRIVATE ${_qx_message_generated_dir})
