// The library is quorlib_core linked whole; this unit only gives the target a source.
