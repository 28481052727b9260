/*
 * A CElasticWnd stacks a title widget over a content widget and filters the title's left presses
 * and double clicks to show or hide the content. When the title is a CEladticTitle, the title's
 * own press handler flips its triangle while the panel flips the content. CMyToolBox stacks each
 * CToolBoxItem above its page and keeps one checked button as current, signalling before and after
 * each change.
 */
#include "base/widgets/elasticwnd.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPolygon>
#include <QVBoxLayout>

CEladticTitle::CEladticTitle(QWidget* /*parent*/)
    : QLabel(nullptr)
    , m_plain(1)
{
    m_text = new QLabel(this);
    setStyleSheet(QStringLiteral("QLabel#title{font-size:12;color:#FFFFFF;}"));
    setMinimumHeight(20);
    setMaximumHeight(20);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
}

CEladticTitle::CEladticTitle(const QString& text, int plain)
    : QLabel(nullptr)
    , m_plain(plain)
{
    m_text = new QLabel(text, this);
    setObjectName(QStringLiteral("title"));
    if (plain)
        setStyleSheet(QStringLiteral("QFrame#title{font-size:12;color:#FFFFFF;}"));
    else
        setStyleSheet(QStringLiteral("QFrame#title{background-image:url(:resources/images/eladtic.png);}"
                                     "QLabel{font-size:12;color:#FFFFFF;}"));
    setMinimumHeight(20);
    setMaximumHeight(20);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->addWidget(m_text);
}

void CEladticTitle::setText(const QString& text)
{
    // After this only the plain triangle coordinates and colour are used, whatever the constructor
    // chose.
    m_plain = 1;
    m_text->setText(text);
    QFont f = m_text->font();
    f.setBold(true);
    m_text->setFont(f);
    m_text->adjustSize();
    // The 18 pixels beyond the text leave room for the triangle, which spans from w-16 to w-9.
    setFixedWidth(m_text->width() + 18);
}

void CEladticTitle::setChecked(bool open)
{
    m_checked = open;
    // checked fires on every call, even when the state is unchanged.
    emit checked(open);
    update();
}

void CEladticTitle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setChecked(!m_checked);
    emit clicked();
}

void CEladticTitle::paintEvent(QPaintEvent* event)
{
    const int w = width();
    QPolygon corners;
    // Open draws a downward triangle (two top corners with the apex 4 pixels lower), folded a
    // right-pointing one. The picture look sits one pixel lower.
    if (m_plain) {
        if (m_checked)
            corners << QPoint(w - 16, 8) << QPoint(w - 9, 8) << QPoint(w - 13, 12);
        else
            corners << QPoint(w - 10, 9) << QPoint(w - 14, 5) << QPoint(w - 14, 13);
    } else {
        if (m_checked)
            corners << QPoint(w - 16, 9) << QPoint(w - 9, 9) << QPoint(w - 13, 13);
        else
            corners << QPoint(w - 10, 10) << QPoint(w - 14, 6) << QPoint(w - 14, 14);
    }
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
    {
        // The painter is scoped so it ends before QLabel paints this widget with its own painter.
        QPainter painter(this);
        painter.fillPath(path, QColor(m_plain ? Qt::black : Qt::gray));
    }
    QLabel::paintEvent(event);
}

CElasticWnd::CElasticWnd(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(1, 0, 1, 0);
    m_layout->setSpacing(0);
    m_layout->setAlignment(Qt::AlignTop);
}

void CElasticWnd::setTitleWidget(QWidget* title)
{
    // The previous title is deleted, not just removed, so callers must not keep using it.
    if (m_title) {
        m_layout->removeWidget(m_title);
        delete m_title;
    }
    m_title = title;
    if (m_title) {
        m_title->installEventFilter(this);
        m_layout->insertWidget(0, m_title);
    }
}

void CElasticWnd::setWidget(QWidget* content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        delete m_content;
    }
    m_content = content;
    if (m_content)
        m_layout->addWidget(m_content);
}

void CElasticWnd::setExpanded(bool expanded)
{
    if (m_content)
        m_content->setVisible(expanded);
    if (auto* title = qobject_cast<CEladticTitle*>(m_title))
        title->setChecked(expanded);
    m_expanded = expanded;
}

void CElasticWnd::setExpandable(bool expandable)
{
    // A non-expandable panel shows its content through isExpanding whatever open asks.
    m_alwaysOpen = !expandable;
}

void CElasticWnd::setDefaultExpanded(bool locked)
{
    m_locked = locked;
    // A locked panel is opened once here, and the event filter then ignores clicks that would fold
    // it.
    if (locked)
        setExpanded(true);
}

void CElasticWnd::setSpacing(int spacing)
{
    m_layout->setSpacing(spacing);
}

void CElasticWnd::setMargin(int margin)
{
    m_layout->setContentsMargins(margin, margin, margin, margin);
}

bool CElasticWnd::isExpanding(bool open)
{
    // expanded(this) fires only when the content ends up shown; folding emits nothing.
    const bool shown = open || m_alwaysOpen;
    if (m_content)
        m_content->setVisible(shown);
    if (shown)
        emit expanded(this);
    return shown;
}

bool CElasticWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title && m_title
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A locked panel keeps its state, but sig_activeWidget still reports the click.
        if (!m_locked)
            m_expanded = isExpanding(!m_expanded);
        emit sig_activeWidget();
    }
    // Never consumed: a title that flips its own arrow sees the press too.
    return QWidget::eventFilter(watched, event);
}

CToolBoxItem::CToolBoxItem(const QString& caption, QWidget* page)
    : CMyToolButton(caption, page)
    , m_hover(QStringLiteral(":/resources/images/drawer_hover.png"))
    , m_arrow(QStringLiteral(":/resources/images/arrow_left.png"))
{
    setAttribute(Qt::WA_Hover);
}

void CToolBoxItem::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        // Hovered, pressed or checked items draw the stretched hover picture. The arrow is added
        // only while the button is pressed or checked, 10 pixels from the right edge and centred
        // vertically.
        if (m_hovered || isDown() || isChecked()) {
            painter.drawPixmap(rect(), m_hover.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
            if (isDown() || isChecked())
                painter.drawPixmap(width() - m_arrow.width() - 10, (height() - m_arrow.height()) / 2, m_arrow);
        } else {
            // The stops at 0.49999 and 0.5 make a hard step in the middle, from grey 240 to 230.
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, QColor(250, 250, 250));
            gradient.setColorAt(0.49999, QColor(240, 240, 240));
            gradient.setColorAt(0.5, QColor(230, 230, 230));
            gradient.setColorAt(0.8, QColor(229, 229, 229));
            gradient.setColorAt(0.9, QColor(234, 234, 234));
            gradient.setColorAt(0.95, QColor(240, 240, 240));
            gradient.setColorAt(1, QColor(224, 224, 224));
            painter.setBrush(gradient);
            painter.drawRect(rect());
        }
    }
    CMyToolButton::paintEvent(event);
}

CMyToolBox::CMyToolBox(QWidget* parent)
    : QFrame(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setAlignment(Qt::AlignTop);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Button and page go into the layout in that order, so each page sits directly under its button;
// the page is also handed to the button through setWidget.
void CMyToolBox::addItem(const QString& caption, QWidget* page)
{
    auto* button = new CToolBoxItem(caption, page);
    button->setWidget(page);
    m_layout->addWidget(button);
    m_layout->addWidget(page);
    m_buttons.append(button);
    m_pages.append(page);
    // The button's pressed(QWidget*) drives selection, so pressing it makes that item current.
    connect(button, &CMyToolButton::pressed, this, qOverload<QWidget*>(&CMyToolBox::setCurrentItem));
}

int CMyToolBox::currentIndex() const
{
    return m_buttons.indexOf(m_currentButton);
}

void CMyToolBox::setCurrentItem(QWidget* button)
{
    int i = -1;
    // The search stops at the first match; an unknown button changes nothing and emits nothing.
    for (int k = 0; k < m_buttons.size() && i < 0; ++k) {
        if (m_buttons.at(k) == button)
            i = k;
    }
    if (i < 0)
        return;  // not one of ours
    // The changing signals carry the old page and index, nullptr and -1 before the first
    // selection. Pressing the current item again still emits both pairs.
    emit currentItemChanging(m_currentPage);
    emit currentItemChanging(currentIndex());
    if (m_currentButton)
        m_currentButton->setChecked(false);
    m_currentButton = m_buttons.at(i);
    m_currentPage = m_pages.at(i);
    m_currentButton->setChecked(true);
    emit currentItemChanged(m_currentPage);
    emit currentItemChanged(i);
}

void CMyToolBox::setCurrentItem(int index)
{
    // An index past the end does nothing; a negative one only unchecks the current button and
    // emits nothing.
    if (index >= 0 && index < m_buttons.size())
        setCurrentItem(static_cast<QWidget*>(m_buttons.at(index)));
    else if (index < 0 && m_currentButton)
        m_currentButton->setChecked(false);
}
