/*
 * Two buttons that report mouse input instead of acting on it. CMyToolButton paints its own
 * caption, turns bold and white-texted when checked, and shows its attached page only while
 * checked. CPushButton turns each press and release into sig_btnClick with a command and a phase.
 * It also routes sig_btnChecked back into its own setChecked.
 */
#include "base/widgets/mytoolbutton.h"

#include <QEnterEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QSizePolicy>

// Made without a parent; placing it is left to the caller.
CMyToolButton::CMyToolButton(const QString& caption, QWidget* attached)
    : QToolButton(nullptr)
    , m_caption(caption)
    , m_attached(attached)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QToolButton{border:1px solid white;color:#666666;}"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFixedHeight(30);
}

void CMyToolButton::setItemText(const QString& caption)
{
    m_caption = caption;
    update();
}

void CMyToolButton::setChecked(bool checked)
{
    if (m_attached)
        m_attached->setVisible(checked);
    QFont f = font();
    f.setBold(checked);
    setFont(f);
    QToolButton::setChecked(checked);
}

void CMyToolButton::setWidget(QWidget* attached)
{
    m_attached = attached;
    // A newly attached page starts hidden, whatever the checked state.
    if (m_attached)
        m_attached->hide();
}

void CMyToolButton::mousePressEvent(QMouseEvent* event)
{
    // Without the base handler the button never goes down; only left presses are reported.
    if (event->button() == Qt::LeftButton)
        emit pressed(this);
}

void CMyToolButton::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void CMyToolButton::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void CMyToolButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    QPainter painter(this);
    QPen pen = painter.pen();
    if (isChecked() || m_hovered) {
        pen.setColor(Qt::white);
        painter.setPen(pen);
    }
    // The caption leaves 10 pixels on each side.
    painter.drawText(QRect(10, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, m_caption);
}

CPushButton::CPushButton(QWidget* parent)
    : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // emitChecked therefore checks the button through the signal, and other receivers see the same
    // value.
    connect(this, &CPushButton::sig_btnChecked, this, &CPushButton::setChecked);
}

void CPushButton::setCommand(int command)
{
    m_command = command;
    m_commandSet = true;
}

void CPushButton::setToggle(bool toggle)
{
    m_toggle = toggle;
}

void CPushButton::emitChecked(bool checked)
{
    emit sig_btnChecked(checked);
}

void CPushButton::setChecked(bool checked)
{
    setBold(checked);
    QToolButton::setChecked(checked);
}

void CPushButton::setBold(bool bold)
{
    QFont f = font();
    f.setBold(bold);
    setFont(f);
}

void CPushButton::mousePressEvent(QMouseEvent* event)
{
    QToolButton::mousePressEvent(event);
    setBold(true);
    // In toggle mode the press sends nothing; the release decides the phase.
    if (m_commandSet && !m_toggle)
        emit sig_btnClick(m_command, 0);
}

void CPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
    setBold(false);
    if (!m_commandSet)
        return;
    if (m_toggle)
        emit sig_btnClick(m_command, isChecked() ? 0 : 1);
    else
        emit sig_btnClick(m_command, 1);
}
