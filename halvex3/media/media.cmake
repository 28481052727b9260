# The video renderer converts decoded I420 pictures to RGB with libswscale.
pkg_check_modules(HALVEX3_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(halvex3_core PUBLIC PkgConfig::HALVEX3_SWSCALE)
# The picture shrinker runs once per shown picture; its inner loops only
# vectorise at full optimisation. Sanitizer builds keep their own level:
# GCC 12 crashes compiling this file at -O3 with either sanitizer.
if(HALVEX_SANITIZE STREQUAL "")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/media/i420shrink.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()
