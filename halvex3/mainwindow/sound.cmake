# The alarm pop-up plays its sounds with Qt Multimedia.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_link_libraries(halvex3_core PUBLIC Qt6::Multimedia)
