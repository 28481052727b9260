// Frameless window bases: the program draws its own frames, so its small
// dialogs carry their own title bar and its large windows a top strip that
// drags them.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPoint>

class QLabel;
class QMouseEvent;
class QToolButton;
class QVBoxLayout;

// A frameless dialog with a title bar (title label and close button) above a
// content frame. Derived dialogs put their widgets into contentLayout().
// Dragging the top 50 pixels moves the dialog.
class CTitleDialog : public QDialog {
    Q_OBJECT

public:
    explicit CTitleDialog(QWidget* parent = nullptr);
    ~CTitleDialog() override;

    void setCloseButtonVisible(bool visible);
    // Sets the text of the title label; the window title stays as it is.
    void setTitle(const QString& title);

    QFrame* titleBar() const { return m_titleBar; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QToolButton* closeButton() const { return m_closeButton; }
    QFrame* contentFrame() const { return m_contentFrame; }
    QVBoxLayout* contentLayout() const { return m_contentLayout; }

public slots:
    // Hides the dialog; a running exec() returns with the dialog's result.
    virtual void slot_Closewindow();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    bool pressed = false;
    QPoint m_windowPos;
    QPoint m_mousePos;

private:
    QFrame* m_titleBar = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_closeButton = nullptr;
    QVBoxLayout* m_mainLayout = nullptr;
    QFrame* m_contentFrame = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
};

// The top strip of a large window: dragging its top 50 pixels moves the window
// two levels above it (the strip sits in a container inside that window).
class CTopMoveWiget : public QFrame {
    Q_OBJECT

public:
    explicit CTopMoveWiget(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* targetWindow() const;

    bool pressed = false;
    QPoint m_windowPos;
    QPoint m_mousePos;
};
