/*
 * Decodes device-tree drag data into node records. The drag source must be an item view whose
 * model, once every proxy layer is unwrapped, is a device-tree model. The payload in the model's
 * drag format is read row by row, and each row's node-role value is looked up in that model. A row
 * whose lookup fails is kept as an empty entry, so a caller can refuse the whole drop.
 */
#include "business/tvwalldropdata.h"

#include "data/devicetreemodel.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QMimeData>
#include <QStandardItem>
#include <QVariant>

namespace tvwall {

namespace {

const CDeviceTreeModelBase* TreeModelOf(const QObject* source)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(source);
    if (!view)
        return nullptr;
    QAbstractItemModel* model = view->model();
    // Unwrapping every proxy reaches the model the node lookup runs on, so a view that shows the
    // tree through a sorting or filtering proxy still qualifies.
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(model))
        model = proxy->sourceModel();
    return qobject_cast<const CDeviceTreeModelBase*>(model);
}

} // namespace

DropRows ReadDropRows(const QMimeData* mime, const QObject* source)
{
    DropRows out;
    const CDeviceTreeModelBase* model = TreeModelOf(source);
    if (!mime || !model || !mime->hasFormat(QLatin1String(kModelFormat)))
        return out;
    out.accepted = true;
    QByteArray bytes = mime->data(QLatin1String(kModelFormat));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    // A drag holds a handful of rows; the bound keeps a forged one short.
    for (int n = 0; !stream.atEnd() && n < 4096; ++n) {
        int row = 0;
        int column = 0;
        QMap<int, QVariant> roles;
        stream >> row >> column >> roles;
        if (stream.status() != QDataStream::Ok)
            break;
        const qlonglong value = roles.value(CDeviceTreeModelBase::kNodeRole).toLongLong();
        // A row without a node value (0) ends the list, and the rows read before it stand.
        if (value == 0)
            break;
        // NodeInfo takes an item, so a throwaway item carries the value under the node role.
        QStandardItem probe;
        probe.setData(QVariant::fromValue<qlonglong>(value), CDeviceTreeModelBase::kNodeRole);
        const TREE_NODE_INFO* node = model->NodeInfo(&probe);
        out.rows.push_back(node ? std::optional<TREE_NODE_INFO>(*node) : std::nullopt);
    }
    return out;
}

} // namespace tvwall
