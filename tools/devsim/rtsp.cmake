# RTSP serving of the simulated device: its sources and the H.264 samples it
# streams, generated with ffmpeg into the build folder (never committed).
find_program(DEVSIM_FFMPEG ffmpeg REQUIRED)

set(DEVSIM_SAMPLE_DIR ${CMAKE_BINARY_DIR}/share/devsim)
set(_devsim_samples)
foreach(_kind main sub)
  if(_kind STREQUAL "main")
    set(_size 320x240)
  else()
    set(_size 176x144)
  endif()
  set(_out ${DEVSIM_SAMPLE_DIR}/${_kind}.h264)
  # Test pattern, 4 s at 25 fps, a key frame with parameter sets every second,
  # no B-frames, one slice per picture.
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DEVSIM_SAMPLE_DIR}
    COMMAND ${DEVSIM_FFMPEG} -nostdin -hide_banner -loglevel error -y
            -f lavfi -i testsrc=size=${_size}:rate=25 -t 4
            -c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p
            -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -threads 1
            -bsf:v dump_extra -f h264 ${_out}
    COMMENT "devsim: generating the ${_kind} stream sample"
    VERBATIM)
  list(APPEND _devsim_samples ${_out})
endforeach()
add_custom_target(devsim_samples DEPENDS ${_devsim_samples})

target_sources(devsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/rtsp_sample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/rtsp_server.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/rtsp_server.cpp
  PROPERTIES COMPILE_DEFINITIONS DEVSIM_SAMPLE_DIR="${DEVSIM_SAMPLE_DIR}")
add_dependencies(devsim devsim_samples)
