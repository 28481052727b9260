/*
 * Finds the device-tree model behind a drag's source view and passes the drag's item-model bytes
 * to that model, which turns each row into a copy of its own node record.
 */
#include "data/devicetreedrop.h"

#include "data/devicetreemodel.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QMimeData>
#include <QStandardItem>
#include <QVariant>

namespace treedrag {

namespace {

const CDeviceTreeModelBase* TreeModelOf(const QObject* source)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(source);
    if (!view)
        return nullptr;
    QAbstractItemModel* model = view->model();
    // Stacked proxies are unwrapped one by one down to the base model.
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(model))
        model = proxy->sourceModel();
    return qobject_cast<const CDeviceTreeModelBase*>(model);
}

} // namespace

DropRows ReadDropRows(const QMimeData* mime, const QObject* source)
{
    DropRows out;
    const CDeviceTreeModelBase* model = TreeModelOf(source);
    // Anything else leaves accepted false and rows empty.
    if (!mime || !model || !mime->hasFormat(QLatin1String(kModelFormat)))
        return out;
    out.accepted = true;
    out.rows = model->NodesOfDrag(mime->data(QLatin1String(kModelFormat)));
    return out;
}

} // namespace treedrag
