// Vertical single-choice lists of rows with a close box on each row, and an
// editable variant with an add button that follows the last row.
#pragma once

#include <QList>
#include <QMap>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QVariant>

#include "base/widgets/mytoolbutton.h"

class QButtonGroup;
class QVBoxLayout;

// A checkable row with a close box near its right end; a press and release inside the box emit
// close instead of checking the row.
class CMyListItem : public CMyToolButton {
    Q_OBJECT
public:
    explicit CMyListItem(QWidget* attached);
    CMyListItem(const QString& caption, QWidget* attached);

    // Values are kept per role; setting a role again replaces its value, and data returns an
    // invalid QVariant for a role never set.
    virtual void setData(int role, const QVariant& value);
    QVariant data(int role) const;
    QRect closeBox() const { return m_closeBox; }

signals:
    void close(CMyListItem* row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void init();

    QRect m_closeBox;
    bool m_overClose = false;
    bool m_pressedInClose = false;
    QMap<int, QVariant> m_values;
};

// Rows stacked top down in a scroll area, with at most one checked through an exclusive button
// group; the checked row is the current one.
class CMyCtrlList : public QScrollArea {
    Q_OBJECT
public:
    explicit CMyCtrlList(QWidget* parent = nullptr);

    int addItem(CMyListItem* row);
    CMyListItem* addItem(const QString& caption);
    // It is virtual, so a subclass sees removals both by index and through the close slot, which
    // forwards here.
    virtual void removeItem(int row);
    void clear();
    void setCurrentIndex(int row);
    // Checks row and records it as current; it signals only when notify is true.
    void setCurrentItem(CMyListItem* row, bool notify);
    CMyListItem* currentItem() const;
    int currentIndex() const;
    CMyListItem* item(int row) const;
    int indexOf(QWidget* row) const;
    int count() const { return m_rows.size(); }

signals:
    void itemClicked(CMyListItem* row);
    void itemClicked(int row);
    void currentItemChanged(CMyListItem* row);
    void currentItemChanged(int row);
    void itemRemoved(int row);
    void currentItemRemoved(int row);

public slots:
    void removeItem(CMyListItem* row);
    void buttonClicked(int id);

private:
    QVBoxLayout* m_layout = nullptr;
    // The rows in layout order; an index into this list is a row number.
    QList<CMyListItem*> m_rows;  // owned
    QButtonGroup* m_group = nullptr;
    // The last row made current here; currentIndex() reads the button group instead.
    int m_currentIndex = -1;
};

// A list with an add button; the button creates a row captioned with the
// text of "List.new Item" and makes it current.
class CListManageBase : public CMyCtrlList {
    Q_OBJECT
public:
    explicit CListManageBase(QWidget* parent = nullptr);

    virtual CMyListItem* createItem(const QString& caption);
    void clear();
    CPushButton* addButton() const { return m_addButton; }
    int maximumRows() const { return m_maxRows; }

signals:
    void itemCreated();

public slots:
    virtual void newItem();
    void listItemRemoved(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CPushButton* m_addButton = nullptr;
    // Zero until the first resize.
    int m_maxRows = 0;
};
