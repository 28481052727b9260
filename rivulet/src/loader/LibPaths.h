// Where the outside libraries are looked for: the directory given to
// Ondrel_InitLib, else the folder of libRivulet.so itself. Libraries are
// always opened by absolute path, never through the search path.
#pragma once

#include <string>

namespace rivulet {

enum class OutsideLib { Glimmer = 0, Cordline = 1, Morphex = 2 };

inline constexpr size_t kMaxLibPath = 260;  // bytes with the terminator

// Computes the three paths. Null or empty: the folder of this library.
// A path that does not fit kMaxLibPath is left empty, so that library
// counts as missing.
void SetLibraryPaths(const char* directory);
std::string LibraryPath(OutsideLib lib);
const char* LibraryFileName(OutsideLib lib);
// The folder this library was loaded from (no trailing '/'), or empty.
std::string OwnModuleDirectory();

}  // namespace rivulet
