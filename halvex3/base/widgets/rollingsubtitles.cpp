/*
 * Rolls a label across the widget by animating its geometry from just past the right edge to just
 * past the left one. updateAnimation derives the distance and timing from the current widths, and
 * every resize reruns it. start launches one pass plus a timer at 12 ms per pixel against the
 * pass's 10 ms per pixel, so a pause follows each pass. Each tick emits sig_nextItem, which
 * reaches the virtual slot_nextItem, and then starts a new pass. CSplitter re-announces its
 * section sizes after show and resize.
 */
#include "base/widgets/rollingsubtitles.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QRect>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimerEvent>

CRollingSubtitles::CRollingSubtitles(QWidget* parent)
    : QWidget(parent)
{
    m_label = new QLabel(QString(112, QLatin1Char(' ')), this);
    m_label->adjustSize();
    m_label->setAlignment(Qt::AlignLeft);
    m_animation = new QPropertyAnimation(m_label, "geometry", this);
    updateAnimation();
    // Connects the widget's own signal to its own virtual slot, so a subclass's override runs on
    // each tick.
    connect(this, &CRollingSubtitles::sig_nextItem, this, &CRollingSubtitles::slot_nextItem);
}

CRollingSubtitles::~CRollingSubtitles()
{
    if (m_stepTimer)
        stop();
}

int CRollingSubtitles::passDuration() const
{
    return m_animation->duration();
}

void CRollingSubtitles::start()
{
    m_animation->stop();
    m_animation->start();
    // A start while rolling begins the period again on one timer.
    if (m_stepTimer)
        killTimer(m_stepTimer);
    m_stepTimer = startTimer(m_travel * 12);
}

void CRollingSubtitles::stop()
{
    m_animation->stop();
    if (m_stepTimer)
        killTimer(m_stepTimer);
    m_stepTimer = 0;
}

void CRollingSubtitles::updateAnimation()
{
    // The travel is the label width plus the widget width. A 400-pixel widget and a 300-pixel
    // label give 700 pixels, a 7000 ms pass and an 8400 ms period.
    m_travel = width() + m_label->width();
    m_animation->setDuration(m_travel * 10);  // 100 pixels per second
    const QRect from(width(), (height() - m_label->height()) / 2, m_label->width(), m_label->height());
    m_animation->setStartValue(from);
    m_animation->setEndValue(from.translated(-m_travel, 0));
    if (m_stepTimer) {
        stop();
        start();
    }
}

void CRollingSubtitles::slot_nextItem()
{
}

void CRollingSubtitles::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_stepTimer || !m_stepTimer) {
        QWidget::timerEvent(event);
        return;
    }
    emit sig_nextItem();
    m_animation->stop();
    m_animation->start();
}

void CRollingSubtitles::mousePressEvent(QMouseEvent* event)
{
    // Emits only when the left button alone is held.
    if (event->buttons() == Qt::LeftButton)
        emit sig_mousePress();
    QWidget::mousePressEvent(event);
}

void CRollingSubtitles::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateAnimation();
}

CSplitter::CSplitter(QWidget* parent)
    : QSplitter(parent)
{
}

void CSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    // A hidden splitter gets its pending resize just before it is shown;
    // the show itself announces the sizes once.
    if (!isVisible())
        return;
    QList<int> list = sizes();
    emit splitterMoved(list);
}

void CSplitter::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    QList<int> list = sizes();
    emit splitterMoved(list);
}
