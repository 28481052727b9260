// The tour-entry list of the decoder-output panel. It never changes its own
// rows: each encoder channel dropped from a device-tree view of this program
// becomes one itemDroped() with a copy of its tree record, and the page
// fills the tour. Until the page has read the output's tour, drops are
// refused with "Tip.Please select a channel!".
#pragma once

#include "base/treenodeinfo.h"

#include <QTreeWidget>

class QMimeData;

class CMyTreeForChTour : public QTreeWidget {
    Q_OBJECT
public:
    explicit CMyTreeForChTour(QWidget* parent = nullptr);
    ~CMyTreeForChTour() override;

    bool m_dropAllowed = false;

    // The drop's work: false when it is refused (not allowed, or not from a
    // device-tree view); every channel row before the first empty one emits
    // itemDroped in order.
    bool handleDrop(const QMimeData* mime, const QObject* source);

signals:
    void itemDroped(TREE_NODE_INFO node);

protected:
    void dropEvent(QDropEvent* event) override;
};
