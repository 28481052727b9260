/*
 * Builds a table of foldable rows under a header splitter of column titles. CMyCtrlTable gives
 * each added CMyTableItem an increasing id, one cell per column and the header's widths less the
 * body inset. It then pushes new widths to every row through splitterMoved whenever the header is
 * dragged or the table is shown. A row shows either its one-line splitter of cells or its unfolded
 * body. Releasing a row's close button emits released, which the table answers by removing the row
 * and setting the bool it was handed.
 */
#include "base/widgets/myctrltable.h"

#include "base/language.h"
#include "base/widgets/rollingsubtitles.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QSizePolicy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the row line, the row body and the header labels, so all three paint the same vertical
// gradient.
const char* const kGradient =
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 rgba(249, 249, 249, 255),"
    "stop:1 rgba(221, 218, 217, 255));";

// The rows sit inside the body's 3-pixel inset: the outer columns give up
// those pixels. Fewer than two columns are left as they are.
bool AdjustForRows(QList<int>& sizes)
{
    // Example: widths {100, 80, 120} become {97, 80, 117}, matching the 3-pixel left and right
    // margins of the table's body layout.
    if (sizes.size() < 2)
        return false;
    sizes.first() -= 3;
    sizes.last() -= 3;
    return true;
}

} // namespace

CMyHeaderLabel::CMyHeaderLabel(const QString& text, QWidget* parent)
    : QFrame(parent)
    , m_text(text)
{
}

void CMyHeaderLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // Text starts 3 pixels from the left and is centred vertically; it is drawn by hand on rect(),
    // so the cell's padding stylesheet does not move it.
    painter.drawText(rect().adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

CMyTableItem::CMyTableItem(QWidget* parent)
    : QFrame(parent)
{
    // setupUi is virtual, but called from this constructor it always runs this class's version,
    // never a derived one.
    build();
    setupUi();
    // Minimum lets the row grow taller than its hint but not shrink below it; the height-for-width
    // flag is copied so it is not lost.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    m_id = -1;
}

CMyTableItem::CMyTableItem(QWidget* content, QWidget* parent)
    : QFrame(parent)
    , m_content(content)
{
    // This form skips setupUi, so it has no key or value labels, and texts() returns only the cell
    // texts.
    build();
    if (m_content)
        m_bodyLayout->addWidget(m_content);
}

// Creates what both forms share: the 20-pixel line of cells, the close button, and the body
// holding the title. The body starts hidden, so every row starts folded.
void CMyTableItem::build()
{
    setObjectName(QStringLiteral("item"));
    setStyleSheet(QStringLiteral("QFrame#item{border:1px solid #B0B0B0; border-radius:4px;}"));

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(1, 1, 1, 1);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setSizeConstraint(QLayout::SetMaximumSize);

    m_line = new QSplitter(Qt::Horizontal, this);
    m_line->setMinimumHeight(20);
    m_line->setMaximumHeight(20);
    m_line->setHandleWidth(1);
    // The handle rule colours the 1-pixel dividers; the #header rule reaches the cells that
    // setHeaderCount names "header".
    m_line->setStyleSheet(QStringLiteral("QSplitter::handle{background-color:rgb(176, 176, 176);}QFrame#header{")
                          + QLatin1String(kGradient) + QStringLiteral("}"));
    m_mainLayout->addWidget(m_line);

    // The close button sits in no layout; resizeEvent pins it to the top-right corner.
    m_close = new QToolButton(this);
    m_close->setText(QStringLiteral("X"));
    m_close->setFixedSize(15, 15);
    m_close->setStyleSheet(QStringLiteral("QToolButton{border:0px;}"));
    m_close->installEventFilter(this);

    m_body = new QWidget(this);
    m_body->hide();
    m_body->setObjectName(QStringLiteral("center"));
    m_body->setStyleSheet(QStringLiteral("QWidget#center{") + QLatin1String(kGradient) + QStringLiteral("}"));

    // Placeholder text until setTexts sets the title.
    m_title = new QLabel(QStringLiteral("header"), m_body);
    m_title->setMinimumHeight(20);
    m_title->installEventFilter(this);

    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(6, 0, 6, 0);
    m_bodyLayout->setAlignment(Qt::AlignTop);
    m_bodyLayout->addWidget(m_title);
    m_mainLayout->addWidget(m_body);
}

void CMyTableItem::setupUi()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(1, 1, 1, 1);
    m_bodyLayout->addLayout(grid);
    const QString keys[3] = {QStringLiteral("Monitor.Device Model:"), QStringLiteral("Monitor.IP:"),
                             QStringLiteral("Monitor.Port:")};
    for (int i = 0; i < 3; ++i) {
        const QString text = Text(keys[i]);
        m_keys[i] = new QLabel(text, m_body);
        m_values[i] = new QLabel(text, m_body);
        // Only the value column stretches, so long values take the spare width.
        m_values[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        grid->addWidget(m_keys[i], i, 0);
        grid->addWidget(m_values[i], i, 1);
    }
}

void CMyTableItem::setHeaderCount(int count)
{
    // Deleting the old cells also takes them out of the splitter, so a second call replaces them
    // rather than appending; a count of 0 leaves the line empty.
    qDeleteAll(m_cells);
    m_cells.clear();
    for (int i = 0; i < count; ++i) {
        auto* cell = new CMyHeaderLabel(QString(), m_line);
        cell->setObjectName(QStringLiteral("header"));
        cell->setStyleSheet(QStringLiteral("QFrame#header{padding:3px;}"));
        cell->installEventFilter(this);
        m_line->addWidget(cell);
        m_cells.append(cell);
        // Every divider but the one in front of the last cell stays put.
        if (i >= 1 && m_line->handle(i - 1))
            m_line->handle(i - 1)->setEnabled(false);
    }
}

void CMyTableItem::setTexts(const QStringList& texts)
{
    // Example: {"A", "B", "C"} on two cells sets A and B, and the title becomes B; extra texts or
    // extra cells are ignored.
    for (int i = 0; i < texts.size() && i < m_cells.size(); ++i)
        m_cells.at(i)->setText(texts.at(i));
    if (texts.size() == 1)
        m_title->setText(texts.first());
    else if (texts.size() > 1)
        m_title->setText(texts.at(1));
}

void CMyTableItem::setLabelTexts(const QStringList& texts)
{
    // In the content form the value labels are null and nothing is written.
    for (int i = 0; i < 3 && i < texts.size(); ++i) {
        if (m_values[i])
            m_values[i]->setText(texts.at(i));
    }
}

QStringList CMyTableItem::texts() const
{
    QStringList list;
    for (const CMyHeaderLabel* cell : m_cells)
        list.append(cell->text());
    // Cell texts come first, then the values, so the details form with two columns yields five
    // strings.
    for (const QLabel* value : m_values) {
        if (value)
            list.append(value->text());
    }
    return list;
}

void CMyTableItem::setButtonVisible(bool visible)
{
    m_close->setVisible(visible);
}

void CMyTableItem::setExpanded(bool expanded)
{
    m_line->setVisible(!expanded);
    m_body->setVisible(expanded);
}

void CMyTableItem::setSizes(QList<int>& sizes)
{
    m_line->setSizes(sizes);
}

bool CMyTableItem::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A double-click counts as a press, so it folds or unfolds just like a single click.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (press && watched == m_title) {
        setExpanded(false);
    } else if (press && watched->objectName() == QLatin1String("header")) {
        setExpanded(true);
    } else if (type == QEvent::MouseButtonRelease && watched == m_close) {
        bool handled = false;
        // handled starts false and is set by a directly connected receiver such as the table's
        // remove; returning true then keeps the release from the button.
        emit released(m_id, handled);
        // The receiver may have let go of this row: read no member now.
        if (handled)
            return true;
    }
    return QFrame::eventFilter(watched, event);
}

void CMyTableItem::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The button is 15 pixels square, so this leaves 5 pixels to its right and 5 above it.
    m_close->move(width() - 20, 5);
}

void CMyTableItem::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (m_content) {
        m_content->setVisible(true);
        // Removing and re-adding moves the content to the end of the body layout, below the title
        // and anything added since, on each show.
        m_bodyLayout->removeWidget(m_content);
        m_bodyLayout->addWidget(m_content);
    }
}

CMyCtrlTable::CMyCtrlTable(QWidget* parent)
    : QFrame(parent)
    , m_owner(parent)
{
    setObjectName(QStringLiteral("table"));
    setStyleSheet(QStringLiteral("QFrame#table{border:1px solid #B0B0B0; border-radius:4px;}"));
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    m_header = new CSplitter(this);
    m_header->setMinimumHeight(20);
    m_header->setMaximumHeight(20);
    m_header->setHandleWidth(1);
    m_header->setStyleSheet(QStringLiteral("QSplitter::handle{background-color:rgb(176, 176, 176);}QLabel{")
                            + QLatin1String(kGradient) + QStringLiteral("}"));
    // The standard signal carries only a handle position, so its slot reads the header's widths
    // anew; CSplitter's signal carries the width list by reference.
    connect(m_header, qOverload<int, int>(&QSplitter::splitterMoved), this,
            qOverload<int, int>(&CMyCtrlTable::moveSplitter));
    connect(m_header, qOverload<QList<int>&>(&CSplitter::splitterMoved), this,
            qOverload<QList<int>&>(&CMyCtrlTable::moveSplitter), Qt::DirectConnection);

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setContentsMargins(1, 1, 1, 1);
    m_mainLayout->setSpacing(1);
    m_mainLayout->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{border:0px;background:rgba(255,255,255,0);}"));
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("center"));
    m_body->setStyleSheet(QStringLiteral("QWidget#center{border:0px;background:rgba(255,255,255,0);}"));
    m_scroll->setWidget(m_body);
    m_scroll->setWidgetResizable(true);
    m_bodyLayout = new QVBoxLayout(m_body);
    // These 3-pixel margins are what AdjustForRows takes off the outer columns.
    m_bodyLayout->setContentsMargins(3, 3, 3, 3);
    m_bodyLayout->setSpacing(3);
    m_bodyLayout->setAlignment(Qt::AlignTop);
    m_mainLayout->addWidget(m_scroll);
}

void CMyCtrlTable::addColumns(const QStringList& titles)
{
    // Only addItem calls setHeaderCount, so rows added earlier keep their old cell count.
    for (const QString& title : titles) {
        auto* label = new QLabel(m_header);
        label->setStyleSheet(QStringLiteral("QLabel{padding:3px;}"));
        label->setText(title);
        m_header->addWidget(label);
        m_columns.append(label);
    }
}

int CMyCtrlTable::addItem(CMyTableItem* row)
{
    // Ids start at 0 and rise by one per row; only clear resets them, so a removed id is not
    // reused before that.
    const int id = m_nextId++;
    row->setId(id);
    row->setHeaderCount(m_columns.size());
    QList<int> sizes = m_header->sizes();
    AdjustForRows(sizes);
    row->setSizes(sizes);
    m_rows.insert(id, row);
    m_bodyLayout->addWidget(row);
    // Both connections must be direct: setSizes has to receive the emitted list itself, and remove
    // must set handled before the row's emit returns.
    connect(this, &CMyCtrlTable::splitterMoved, row, &CMyTableItem::setSizes, Qt::DirectConnection);
    connect(row, &CMyTableItem::released, this, &CMyCtrlTable::remove, Qt::DirectConnection);
    return id;
}

bool CMyCtrlTable::remove(int id, bool& handled)
{
    // take drops the entry, so an unknown or already removed id yields null, handled stays false
    // and the release goes on as usual.
    CMyTableItem* row = m_rows.take(id);
    handled = row != nullptr;
    if (!row)
        return false;
    // The request comes from inside the row's own event handling: the table
    // forgets the row now and lets the event loop destroy it afterwards.
    disconnect(this, nullptr, row, nullptr);
    m_bodyLayout->removeWidget(row);
    row->hide();
    row->deleteLater();
    return true;
}

void CMyCtrlTable::moveSplitter(QList<int>& sizes)
{
    // The list is changed in place, so the sender's own list loses the inset too.
    if (AdjustForRows(sizes))
        emit splitterMoved(sizes);
}

void CMyCtrlTable::moveSplitter(int /*pos*/, int /*index*/)
{
    QList<int> sizes = m_header->sizes();
    if (AdjustForRows(sizes))
        emit splitterMoved(sizes);
}

void CMyCtrlTable::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Each show pushes the header's current widths to every connected row.
    QList<int> sizes = m_header->sizes();
    if (AdjustForRows(sizes))
        emit splitterMoved(sizes);
}

QStringList CMyCtrlTable::mimeTypes() const
{
    // The format Qt's item models use for their default drag data.
    return {QStringLiteral("application/x-qabstractitemmodeldatalist")};
}

void CMyCtrlTable::setItemVisible(int id, bool visible)
{
    // An unknown id gives null and nothing happens.
    if (CMyTableItem* row = m_rows.value(id))
        row->setVisible(visible);
}

void CMyCtrlTable::setAllExpanded(bool expanded)
{
    for (CMyTableItem* row : std::as_const(m_rows))
        row->setExpanded(expanded);
}

void CMyCtrlTable::clear()
{
    // Rows are deleted at once here, unlike remove; deleting a row also drops its connections, and
    // the map is emptied after the loop.
    for (CMyTableItem* row : std::as_const(m_rows)) {
        m_bodyLayout->removeWidget(row);
        delete row;
    }
    m_rows.clear();
    m_nextId = 0;
}
