// Device trees with a search line, and a tree widget that drags its items.
#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QTreeWidget>

class QLineEdit;
class QToolButton;

// Filters device nodes only: a row whose node record (role 33 of column 0)
// is a root or a leaf is always kept.
class CMyFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CMyFilterProxyModel(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class CMyFilterTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit CMyFilterTreeView(QWidget* parent = nullptr);

    // The view keeps showing its proxy; the model becomes the proxy's source.
    void setModel(QAbstractItemModel* model) override;
    void setExpandOnDoubleClick(bool on);

    QLineEdit* searchLine() const { return m_search; }
    QToolButton* searchButton() const { return m_button; }
    CMyFilterProxyModel* proxy() const { return m_proxy; }

signals:
    void rightClicked(const QModelIndex& index);

public slots:
    // Only "." is escaped; other characters keep their pattern meaning. A
    // text that forms no valid pattern filters as plain text.
    void patternChanged(const QString& text);
    void searchActived(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QLineEdit* m_search = nullptr;
    QToolButton* m_button = nullptr;
    CMyFilterProxyModel* m_proxy = nullptr;
    bool m_defaultDoubleClick = true;
};

// Starts a move drag of its current item and accepts drags that come from
// another tree of this kind; accepting moves nothing.
class QMyTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit QMyTreeWidget(QWidget* parent = nullptr);

    // Runs the drag of the current item; returns how it ended.
    Qt::DropAction beginItemDrag();

signals:
    void RclickDeviceTree(QTreeWidgetItem* item, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void acceptFromOtherTree(QDropEvent* event);

    QPoint m_dragStart;
};
