/*
 * Shows a device tree through a filtering proxy, with a search line laid over the tree's header.
 * Typing turns the text into a case-insensitive pattern for the proxy and then expands the
 * top-level rows. The proxy matches the pattern only against rows that have no node record or
 * whose record has level 1. QMyTreeWidget starts a move drag of its current item once the left
 * button has travelled far enough, and accepts drops only from another tree of its class.
 */
#include "base/widgets/myfiltertreeview.h"

#include "base/treenodeinfo.h"
#include "base/mymimedata.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QToolButton>

namespace {
// Under this role column 0 holds the node record's address as an integer; 0 means the row has
// none.
constexpr int kNodeRole = Qt::UserRole + 1;
}

CMyFilterProxyModel::CMyFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

bool CMyFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // The source model is a tree model of this process holding its own
    // node records.
    const qint64 address = index.data(kNodeRole).toLongLong();
    // Rows whose record has any level but 1 are kept whatever the pattern; the others face the
    // normal match on column 0.
    if (address != 0 && reinterpret_cast<const TREE_NODE_INFO*>(quintptr(address))->nLevel != 1)
        return true;
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

CMyFilterTreeView::CMyFilterTreeView(QWidget* parent)
    : QTreeView(parent)
{
    m_search = new QLineEdit(this);
    m_button = new QToolButton(this);
    m_proxy = new CMyFilterProxyModel(this);
    // The layout sits on the header view itself, so the search line and button cover the column
    // titles.
    auto* layout = new QHBoxLayout(header());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_search->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(m_search);
    layout->addWidget(m_button);
    // The base call is needed: the overridden setModel would make the proxy its own source instead
    // of showing it.
    QTreeView::setModel(m_proxy);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_button->setStyleSheet(QStringLiteral(
        "QToolButton{border:1px solid #CCCCCC;border-left:0px;background-image:url(:/resources/images/search.png);}"
        "QToolButton:pressed{border-style:inset;}"));
    m_search->setStyleSheet(QStringLiteral(
        "QLineEdit{border:1px solid #CCCCCC;border-right:0px;background:qlineargradient(spread:pad, x1:0, y1:0, "
        "x2:0, y2:1, stop:0 rgba(254, 254, 254, 255), stop:0.339795 rgba(237, 237, 237, 255), stop:1 rgba(255, "
        "255, 255, 255));}"));
    connect(m_search, &QLineEdit::textChanged, this, &CMyFilterTreeView::searchActived);
}

void CMyFilterTreeView::setModel(QAbstractItemModel* model)
{
    m_proxy->setSourceModel(model);
}

void CMyFilterTreeView::setExpandOnDoubleClick(bool on)
{
    m_defaultDoubleClick = on;
}

void CMyFilterTreeView::patternChanged(const QString& text)
{
    QString pattern = text;
    // Example: "10.0.1" becomes "10\.0\.1", so a dot matches only a dot.
    pattern.replace(QLatin1Char('.'), QStringLiteral("\\."));
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        expression = QRegularExpression(QRegularExpression::escape(text), QRegularExpression::CaseInsensitiveOption);
    m_proxy->setFilterRegularExpression(expression);
}

void CMyFilterTreeView::searchActived(const QString& text)
{
    patternChanged(text);
    // Only top-level rows are expanded, after the new filter has run, so their remaining children
    // show; deeper levels keep their state.
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, 0);
        if (!isExpanded(index))
            expand(index);
    }
}

void CMyFilterTreeView::mousePressEvent(QMouseEvent* event)
{
    // The index sent is the one current before the base class handles this press, not necessarily
    // the row under the cursor.
    if (event->buttons() == Qt::RightButton) {
        const QModelIndex before = currentIndex();
        if (before.isValid())
            emit rightClicked(before);
    }
    QTreeView::mousePressEvent(event);
}

void CMyFilterTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // When off, the event is not passed on, so rows do not expand or collapse; the signal carries
    // the current index.
    if (m_defaultDoubleClick)
        QTreeView::mouseDoubleClickEvent(event);
    else
        emit doubleClicked(currentIndex());
}

QMyTreeWidget::QMyTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
    setAcceptDrops(true);
}

void QMyTreeWidget::mousePressEvent(QMouseEvent* event)
{
    // The base press runs first, so currentItem is already the clicked item when the right-click
    // signal goes out.
    QTreeWidget::mousePressEvent(event);
    if (event->buttons() == Qt::LeftButton)
        m_dragStart = event->position().toPoint();
    if (event->buttons() == Qt::RightButton && currentItem())
        emit RclickDeviceTree(currentItem(), 0);
}

void QMyTreeWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Manhattan distance: a move of 3 right and 2 down counts as 5 against the platform's start
    // distance.
    if ((event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_dragStart).manhattanLength() >= QApplication::startDragDistance())
        beginItemDrag();
    QTreeWidget::mouseMoveEvent(event);
}

Qt::DropAction QMyTreeWidget::beginItemDrag()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return Qt::IgnoreAction;
    auto* payload = new MyMimeData;
    // The item's WhatsThisRole holds an address as an integer, handed on as a pointer.
    payload->setItemData(reinterpret_cast<void*>(quintptr(item->data(0, Qt::WhatsThisRole).toLongLong())));
    payload->setText(QStringLiteral("sssss"));
    auto* drag = new QDrag(this);
    drag->setMimeData(payload);
    const QIcon icon = item->icon(0);
    if (!icon.isNull())
        drag->setPixmap(icon.pixmap(QSize(25, 25), QIcon::Normal, QIcon::Off));
    // exec blocks until the drop ends and returns the action the target chose, or IgnoreAction.
    return drag->exec(Qt::MoveAction);
}

void QMyTreeWidget::acceptFromOtherTree(QDropEvent* event)
{
    // Only a drag from another tree of this process is taken; a drag from
    // anywhere else (another program included) has no source here and is
    // refused without looking at its data.
    auto* source = qobject_cast<QMyTreeWidget*>(event->source());
    if (source && source != this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void QMyTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    acceptFromOtherTree(event);
}

void QMyTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    acceptFromOtherTree(event);
}

void QMyTreeWidget::dropEvent(QDropEvent* event)
{
    // Accepting a drop only lets the source's exec see MoveAction; no item is added here.
    acceptFromOtherTree(event);
}
