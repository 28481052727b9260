/*
 * Gives a QLabel a fixed 30x30 size hint and a border that focusInEvent and focusOutEvent swap
 * between the green and grey style sheets; setFocusPolicyStyled applies the grey one up front for
 * labels that take no focus, since they never get a focus-out to set it.
 */
#include "business/tvwalllabel.h"

#include <QFocusEvent>
#include <QMouseEvent>

namespace {
const char* const kGrey = "QLabel{border:1px solid gray;}";
const char* const kGreen = "QLabel{border:1px solid lightgreen;}";
} // namespace

CMyLabel::CMyLabel(QWidget* parent)
    : QLabel(parent)
{
}

CMyLabel::~CMyLabel() = default;

void CMyLabel::setFocusPolicyStyled(Qt::FocusPolicy policy)
{
    if (policy == Qt::NoFocus)
        setStyleSheet(QLatin1String(kGrey));
    setFocusPolicy(policy);
}

QSize CMyLabel::sizeHint() const
{
    return QSize(30, 30);
}

QSize CMyLabel::minimumSizeHint() const
{
    return QSize(30, 30);
}

void CMyLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
}

void CMyLabel::focusInEvent(QFocusEvent* event)
{
    setStyleSheet(QLatin1String(kGreen));
    QLabel::focusInEvent(event);
}

void CMyLabel::focusOutEvent(QFocusEvent* event)
{
    setStyleSheet(QLatin1String(kGrey));
    QLabel::focusOutEvent(event);
}
