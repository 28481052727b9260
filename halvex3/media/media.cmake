# The video renderer converts decoded I420 pictures to RGB with libswscale.
pkg_check_modules(HALVEX3_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(halvex3_core PUBLIC PkgConfig::HALVEX3_SWSCALE)
