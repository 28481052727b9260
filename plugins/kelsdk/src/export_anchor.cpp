// The plug-in is kelsdk_core linked whole; this unit only gives the target a source.
