// Caption and command buttons on which the other common widgets build.
#pragma once

#include <QString>
#include <QToolButton>

class QEnterEvent;

// A checkable button that paints its own caption and shows or hides an
// attached page with its checked state. A mouse press never presses, toggles
// or clicks it: it only reports itself through pressed(QWidget*), and the
// owner decides through setChecked(bool).
class CMyToolButton : public QToolButton {
    Q_OBJECT
public:
    CMyToolButton(const QString& caption, QWidget* attached);

    void setItemText(const QString& caption);
    QString itemText() const { return m_caption; }
    QWidget* attachedWidget() const { return m_attached; }

signals:
    void pressed(QWidget* button);

public slots:
    void setChecked(bool checked);
    void setWidget(QWidget* attached);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    QString m_caption;
    QWidget* m_attached = nullptr;  // not owned
    bool m_hovered = false;
};

// A button that reports each press and release as a command with a phase:
// 0 starts the action, 1 stops it. In toggle mode the releases that check and
// uncheck the button carry the phases instead.
class CPushButton : public QToolButton {
    Q_OBJECT
public:
    explicit CPushButton(QWidget* parent = nullptr);

    void setCommand(int command);
    int command() const { return m_command; }
    void setToggle(bool toggle);
    void emitChecked(bool checked);

signals:
    void sig_btnClick(int command, int phase);
    void sig_btnChecked(bool checked);

public slots:
    void setChecked(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setBold(bool bold);

    bool m_commandSet = false;
    int m_command = 0;
    bool m_toggle = false;
};
