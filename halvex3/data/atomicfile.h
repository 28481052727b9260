// Whole-file writes that never leave a torn file behind: the data goes to a
// temporary file in the same folder, is flushed to disk and then renamed over
// the target in one step. The temporary is "<file>.XXXXXX.tmp"; a save killed
// in the middle leaves it behind, and a later successful save of the same
// file removes it once it is a minute old (never one a live writer holds).
#pragma once

#include <string>
#include <string_view>

namespace halvex3 {

// Writes `data` as the complete new content of `path` with the given mode.
// On failure the previous file, if any, is untouched and false is returned.
bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0600);

} // namespace halvex3
