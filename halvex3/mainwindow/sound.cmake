# The alarm pop-up plays its sounds with Qt Multimedia.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_link_libraries(halvex3_core PUBLIC Qt6::Multimedia)

# Its four alarm tones, made at build time into ../Resources/sound beside the
# program: one short sine tone each, told apart by pitch and length.
find_program(HALVEX_FFMPEG ffmpeg)
if(HALVEX_FFMPEG)
  set(_sound_dir ${CMAKE_BINARY_DIR}/Resources/sound)
  set(_sounds)
  foreach(tone "outAlarm:880:0.8" "motion:660:0.5" "cover:520:0.5" "lost:440:0.8")
    string(REPLACE ":" ";" tone ${tone})
    list(GET tone 0 _name)
    list(GET tone 1 _hz)
    list(GET tone 2 _len)
    set(_wav ${_sound_dir}/${_name}.wav)
    add_custom_command(OUTPUT ${_wav}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_sound_dir}
      COMMAND ${HALVEX_FFMPEG} -v error -y -f lavfi -i sine=frequency=${_hz}:duration=${_len}
              -ar 22050 -ac 1 -c:a pcm_s16le ${_wav}
      VERBATIM)
    list(APPEND _sounds ${_wav})
  endforeach()
  add_custom_target(halvex3_alarm_sounds ALL DEPENDS ${_sounds})
  # Whatever links the program's library finds the tones in place.
  add_dependencies(halvex3_core halvex3_alarm_sounds)
endif()
