# Alarm sounds of the program, ../Resources/sound/*.wav: short tones of one
# pitch each, made with ffmpeg at build time (nothing recorded is shipped).
# Included by halvex3/CMakeLists.txt; adds its outputs to _res_stamps.
find_program(HALVEX3_FFMPEG ffmpeg REQUIRED)
set(HALVEX3_SOUND_DIR ${CMAKE_BINARY_DIR}/Resources/sound)
# name, pitch in Hz: alarm output, motion, video cover, video lost.
foreach(_tone outAlarm:1000 motion:750 cover:500 lost:330)
  string(REPLACE ":" ";" _tone ${_tone})
  list(GET _tone 0 _name)
  list(GET _tone 1 _pitch)
  set(_out ${HALVEX3_SOUND_DIR}/${_name}.wav)
  # One second, mono 16-bit at 22.05 kHz, faded in and out against clicks;
  # bit-exact so a rebuild gives the same bytes.
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEX3_SOUND_DIR}
    COMMAND ${HALVEX3_FFMPEG} -nostdin -hide_banner -loglevel error -y
            -f lavfi -i sine=frequency=${_pitch}:sample_rate=22050:duration=1
            -af volume=0.5,afade=t=in:d=0.02,afade=t=out:st=0.95:d=0.05
            -ac 1 -c:a pcm_s16le -map_metadata -1 -fflags +bitexact -flags:a +bitexact ${_out}
    COMMENT "halvex3: making the ${_name} alarm tone"
    VERBATIM)
  list(APPEND _res_stamps ${_out})
endforeach()
