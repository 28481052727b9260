// A table whose rows are small frames: a line of cells that follow the
// header's column widths, unfolding into a body with details or a caller's
// widget, and a close button that asks the table to remove the row.
#pragma once

#include <QFrame>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class CSplitter;
class QGridLayout;
class QLabel;
class QScrollArea;
class QSplitter;
class QToolButton;
class QVBoxLayout;

class CMyHeaderLabel : public QFrame {
    Q_OBJECT
public:
    CMyHeaderLabel(const QString& text, QWidget* parent);

    void setText(const QString& text) { m_text = text; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

class CMyTableItem : public QFrame {
    Q_OBJECT
public:
    // The details form: device model, address and port under the title.
    explicit CMyTableItem(QWidget* parent = nullptr);
    // The content form: the caller's widget under the title.
    CMyTableItem(QWidget* content, QWidget* parent);

    virtual void setupUi();
    void setHeaderCount(int count);
    void setTexts(const QStringList& texts);
    void setLabelTexts(const QStringList& texts);
    QStringList texts() const;
    void setButtonVisible(bool visible);
    void setExpanded(bool expanded);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    QSplitter* lineSplitter() const { return m_line; }
    const QList<CMyHeaderLabel*>& cells() const { return m_cells; }
    QWidget* body() const { return m_body; }
    QLabel* titleLabel() const { return m_title; }
    QToolButton* closeButton() const { return m_close; }

signals:
    // handled is set to true by the receiver that took the request; connect
    // directly.
    void released(int id, bool& handled);

public slots:
    void setSizes(QList<int>& sizes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();

    QSplitter* m_line = nullptr;
    QList<CMyHeaderLabel*> m_cells;
    QWidget* m_body = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_keys[3] = {nullptr, nullptr, nullptr};
    QLabel* m_values[3] = {nullptr, nullptr, nullptr};
    QWidget* m_content = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QToolButton* m_close = nullptr;
    int m_id = -1;
};

class CMyCtrlTable : public QFrame {
    Q_OBJECT
public:
    explicit CMyCtrlTable(QWidget* parent = nullptr);

    void addColumns(const QStringList& titles);
    int addItem(CMyTableItem* row);
    QStringList mimeTypes() const;
    void setItemVisible(int id, bool visible);
    void setAllExpanded(bool expanded);
    void clear();
    QMap<int, CMyTableItem*>& items() { return m_rows; }
    CSplitter* header() const { return m_header; }

signals:
    // The column widths for the rows; connect directly.
    void splitterMoved(QList<int>& sizes);

public slots:
    bool remove(int id, bool& handled);
    void moveSplitter(QList<int>& sizes);
    void moveSplitter(int pos, int index);

protected:
    void showEvent(QShowEvent* event) override;

    QWidget* m_owner = nullptr;  // for derived tables

private:
    CSplitter* m_header = nullptr;
    QList<QLabel*> m_columns;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QMap<int, CMyTableItem*> m_rows;  // owned
    QVBoxLayout* m_mainLayout = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    int m_nextId = 0;
};
