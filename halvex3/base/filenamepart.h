// Operator-given names (device names, translated texts) as parts of file
// names.
#pragma once

#include <QString>

// `in` as one part of a file name: path separators, the characters file
// systems refuse and control characters (C0, DEL and C1) become "_", and a part made of dots
// only (".", "..", "...") becomes "_" as well.
QString SafeFileComponent(const QString& in);
