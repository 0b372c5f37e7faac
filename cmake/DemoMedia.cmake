# Demo media: a few short synthesized MP3 files in ${CMAKE_BINARY_DIR}/demo-media, made by
# every build (target demo_media), for trying the program by ear. Skipped when sox or lame
# is missing.
find_program(BANDSTOP_SOX_EXECUTABLE sox)
find_program(BANDSTOP_LAME_EXECUTABLE lame)
set(BANDSTOP_DEMO_MEDIA_DIR ${CMAKE_BINARY_DIR}/demo-media)
if(BANDSTOP_SOX_EXECUTABLE AND BANDSTOP_LAME_EXECUTABLE)
  set(_bandstop_demo_stamp ${CMAKE_BINARY_DIR}/demo-media.stamp)
  add_custom_command(
    OUTPUT ${_bandstop_demo_stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-demo-media ${BANDSTOP_DEMO_MEDIA_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${_bandstop_demo_stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-demo-media
    COMMENT "Making demo media in ${BANDSTOP_DEMO_MEDIA_DIR}"
    VERBATIM)
  add_custom_target(demo_media ALL DEPENDS ${_bandstop_demo_stamp})
else()
  message(STATUS "sox or lame not found: the demo media in ${BANDSTOP_DEMO_MEDIA_DIR} are not made")
  add_custom_target(demo_media
    COMMAND ${CMAKE_COMMAND} -E echo "demo_media: sox or lame is missing, nothing made"
    VERBATIM)
endif()
