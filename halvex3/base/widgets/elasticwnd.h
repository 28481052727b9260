// Foldable panels under clickable titles, and a drawer-style tool box that
// keeps at most one of its pages open.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "base/widgets/mytoolbutton.h"

class QVBoxLayout;

// The 20-pixel title bar of a foldable panel: a text and a small triangle at
// its right end, pointing right when folded and down when open.
class CEladticTitle : public QLabel {
    Q_OBJECT
public:
    // The form generated page layouts place: plain look. The title is made
    // without a parent; the layout that receives it gives it one.
    explicit CEladticTitle(QWidget* parent = nullptr);
    // The side panel's form: plain non-zero selects the plain look, zero
    // the picture look.
    CEladticTitle(const QString& text, int plain);

    // Switches to the plain look and fits the title to the bold text.
    void setText(const QString& text);

    bool isChecked() const { return m_checked; }
    int plain() const { return m_plain; }
    QLabel* textLabel() const { return m_text; }

signals:
    void clicked();
    void checked(bool open);

public slots:
    void setChecked(bool open);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked = false;
    int m_plain = 1;
    QLabel* m_text = nullptr;
};

// A title widget above a content widget; a left click on the title shows or
// hides the content.
class CElasticWnd : public QWidget {
    Q_OBJECT
public:
    explicit CElasticWnd(QWidget* parent = nullptr);

    void setTitleWidget(QWidget* title);
    void setWidget(QWidget* content);
    void setExpanded(bool expanded);
    void setExpandable(bool expandable);
    void setDefaultExpanded(bool locked);
    void setSpacing(int spacing);
    void setMargin(int margin);

    QWidget* titleWidget() const { return m_title; }
    QWidget* widget() const { return m_content; }
    bool isExpanded() const { return m_expanded; }

signals:
    void expanded(QWidget* panel);
    void sig_activeWidget();

public slots:
    bool isExpanding(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_title = nullptr;    // owned
    QWidget* m_content = nullptr;  // owned
    bool m_expanded = false;
    bool m_alwaysOpen = false;
    bool m_locked = false;
};

// An option button of the tool box; its page is attached to it.
class CToolBoxItem : public CMyToolButton {
    Q_OBJECT
public:
    CToolBoxItem(const QString& caption, QWidget* page);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_hover;
    QPixmap m_arrow;
};

class CMyToolBox : public QFrame {
    Q_OBJECT
public:
    explicit CMyToolBox(QWidget* parent = nullptr);

    void addItem(const QString& caption, QWidget* page);
    int currentIndex() const;
    int count() const { return m_buttons.size(); }
    CToolBoxItem* button(int index) const { return m_buttons.value(index); }
    QWidget* page(int index) const { return m_pages.value(index); }

signals:
    void currentItemChanging(QWidget* page);
    void currentItemChanging(int index);
    void currentItemChanged(QWidget* page);
    void currentItemChanged(int index);

public slots:
    void setCurrentItem(QWidget* button);
    void setCurrentItem(int index);

private:
    QVBoxLayout* m_layout = nullptr;
    QList<CToolBoxItem*> m_buttons;
    QList<QWidget*> m_pages;
    CToolBoxItem* m_currentButton = nullptr;
    QWidget* m_currentPage = nullptr;
};
