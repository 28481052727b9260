// Reading the device-tree drag data that the pages' drop targets accept. A drag
// is taken only from a view of this program whose model is one of the device
// trees; each row's role-33 value is looked up among that model's own
// records and copied, so nothing from the drag data is ever used as an
// address.
#pragma once

#include "base/treenodeinfo.h"

#include <optional>
#include <vector>

class QMimeData;
class QObject;

namespace treedrag {

inline constexpr const char* kModelFormat = "application/x-qabstractitemmodeldatalist";

struct DropRows {
    bool accepted = false;  // from a device-tree view of this program, in the model format
    // One per row up to the first row without a node value; nullopt for a
    // value that is no record of the source's model.
    std::vector<std::optional<TREE_NODE_INFO>> rows;
};

DropRows ReadDropRows(const QMimeData* mime, const QObject* source);

} // namespace treedrag
