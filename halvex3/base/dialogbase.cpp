/*
 * Frameless dialog and drag-strip bases. CTitleDialog's constructor stacks a 23-pixel title bar
 * (label and close button) over a content frame that has its own layout. The bar's rounded top
 * corners and the frame's rounded bottom corners are styled to form one bordered shape. Both
 * classes move a window the same way. A left press in the top kDragBand pixels sets pressed and
 * records the window position and the global cursor position; each move puts the window at that
 * position plus the cursor's travel; a left release clears the flag. CTopMoveWiget applies this to
 * the widget two parents above it, not to itself.
 */
#include "base/dialogbase.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Height of the band below the top edge that starts a drag.
constexpr int kDragBand = 50;

} // namespace

CTitleDialog::CTitleDialog(QWidget* parent)
    : QDialog(parent)
{
    // The style sheet's #CTitleDialog selector matches by object name, so its rule reaches only
    // widgets given this name.
    setObjectName("CTitleDialog");
    // Without the system frame there is no native title bar or drag, which is why the bar below
    // and the mouse handlers exist.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStyleSheet("QDialog#CTitleDialog{border: 1px solid #cccccc;border-radius:6px;"
                  "background:rgba(174,177,185, 255);}");

    m_titleBar = new QFrame(this);
    m_titleBar->setObjectName("titlebar");
    m_titleBar->setFixedHeight(23);
    m_titleBar->setStyleSheet(
        "QFrame#titlebar{border: 0px outset gray;border-bottom: 1px solid #cccccc;"
        "border-top-left-radius:6px;border-top-right-radius:6px;"
        "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
        "stop:0 rgba(249, 249, 249, 255),stop:1 rgba(221, 218, 217, 255));}"
        "QToolButton{border:0px;border-radius:3px;}"
        "QToolButton:hover{border:1px solid #cccccc;}");

    m_titleLabel = new QLabel(m_titleBar);
    m_closeButton = new QToolButton(m_titleBar);
    m_closeButton->setFixedSize(21, 21);
    m_closeButton->setIcon(QIcon(":/resources/images/close_gray.png"));

    auto* titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(6, 1, 1, 2);
    titleLayout->addWidget(m_titleLabel);
    titleLayout->addWidget(m_closeButton);

    // Zero margins and spacing let the title bar and content frame touch, so their borders join
    // into one outline.
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setAlignment(Qt::AlignTop);
    m_mainLayout->addWidget(m_titleBar);

    m_contentFrame = new QFrame(this);
    m_contentFrame->setObjectName("background");
    // The frame has no top border because the title bar's bottom border already draws that line.
    m_contentFrame->setStyleSheet(
        "QFrame#background{border: 1px solid #cccccc;border-top:0px;"
        "border-bottom-left-radius:6px;border-bottom-right-radius:6px;"
        "background:rgba(174,177,185, 255);}");
    m_mainLayout->addWidget(m_contentFrame);

    m_contentLayout = new QVBoxLayout(m_contentFrame);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);

    connect(m_closeButton, &QToolButton::clicked, this, &CTitleDialog::slot_Closewindow);
}

CTitleDialog::~CTitleDialog() = default;

void CTitleDialog::setCloseButtonVisible(bool visible)
{
    m_closeButton->setVisible(visible);
}

void CTitleDialog::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
}

void CTitleDialog::slot_Closewindow()
{
    // The dialog is only hidden, not destroyed, so it can be shown again; the slot is virtual so
    // derived dialogs can change what the close button does.
    hide();
}

void CTitleDialog::mousePressEvent(QMouseEvent* event)
{
    // Only the left button drags; every press is kept from QDialog.
    if (event->button() != Qt::LeftButton)
        return;
    // Only a press inside the band arms the drag; the positions are recorded for every left press
    // but are read only while pressed is true.
    if (event->position().y() < kDragBand)
        pressed = true;
    m_windowPos = pos();
    m_mousePos = event->globalPosition().toPoint();
}

void CTitleDialog::mouseMoveEvent(QMouseEvent* event)
{
    // Offsets are in global coordinates, so moving the window does not shift the reference.
    // Example: window at (100,100), press at (150,110), cursor now at (170,130) gives
    // (100,100)+(20,20) = (120,120).
    if (pressed)
        move(m_windowPos + (event->globalPosition().toPoint() - m_mousePos));
}

void CTitleDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed = false;
    QDialog::mouseReleaseEvent(event);
}

CTopMoveWiget::CTopMoveWiget(QWidget* parent)
    : QFrame(parent)
{
}

QWidget* CTopMoveWiget::targetWindow() const
{
    // The target is the grandparent, because the strip sits in a container inside the window; with
    // no parent or grandparent the result is null and press and move do nothing.
    QWidget* container = parentWidget();
    return container ? container->parentWidget() : nullptr;
}

void CTopMoveWiget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QWidget* window = targetWindow();
    if (!window)
        return;
    if (event->position().y() < kDragBand)
        pressed = true;
    m_windowPos = window->pos();
    m_mousePos = event->globalPosition().toPoint();
}

void CTopMoveWiget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget* window = targetWindow();
    // A full-screen window is never moved, even while a drag is armed.
    if (!pressed || !window || window->isFullScreen())
        return;
    window->move(m_windowPos + (event->globalPosition().toPoint() - m_mousePos));
}

void CTopMoveWiget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed = false;
    QFrame::mouseReleaseEvent(event);
}
