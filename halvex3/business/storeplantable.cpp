/*
 * Draws the week plan as a background picture with translated day names, under a transparent 7 by
 * 48 table whose cell selection is the plan itself. Every cell gets an item up front, and
 * MultiSelection makes each click toggle a cell; the page reads and sets that selection directly
 * through grid().
 */
#include "business/storeplantable.h"

#include "business/planpagetools.h"

#include <QHeaderView>
#include <QPainter>
#include <QTableWidget>
#include <QTableWidgetItem>

// The widths add up to 600 pixels, 300 for the first 24 columns and 300 for the last 24, inside
// the grid's 604.
const int CStorePlanTable::kColumnWidths[kColumns] = {
    13, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13,
    12, 12, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13};

CStorePlanTable::CStorePlanTable(QWidget* parent)
    : QWidget(parent)
    , m_background(QStringLiteral(":/resources/images/storeplanback.png"))
{
    if (m_background.isNull())
        qCWarning(lcPlans, "the storage plan's background picture is missing");
    setFixedSize(638, 265);
    m_grid = new QTableWidget(kDays, kColumns, this);
    m_grid->setObjectName(QStringLiteral("weekGrid"));
    m_grid->horizontalHeader()->hide();
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::MultiSelection);
    m_grid->setShowGrid(false);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table's own background is transparent, so the picture painted beneath it shows through.
    m_grid->setStyleSheet(QStringLiteral(
        "QTableWidget {border:0px;background:rgba(0,0,0,0);selection-background-color:qlineargradient(x1: 0, y1: 0, "
        "x2: 0, y2: 1,stop: 0 rgb(113,116,214), stop: 1 rgb(40,101,156));}"));
    // At x 36 the grid starts just right of the day-name boxes, which paintEvent draws from x 1
    // with width 35; y 28 matches the top of the first box.
    m_grid->move(36, 28);
    m_grid->setFixedSize(604, 232);
    setColumnWidths();
    for (int r = 0; r < kDays; ++r) {
        // Seven rows of 30 take 210 of the grid's 232 pixels.
        m_grid->setRowHeight(r, kRowHeight);
        for (int c = 0; c < kColumns; ++c)
            m_grid->setItem(r, c, new QTableWidgetItem);
    }
}

CStorePlanTable::~CStorePlanTable() = default;

void CStorePlanTable::setColumnWidths()
{
    // The style's minimum section would widen the narrow half-hour columns
    // past the background's marks.
    m_grid->horizontalHeader()->setMinimumSectionSize(1);
    m_grid->verticalHeader()->setMinimumSectionSize(1);
    for (int c = 0; c < kColumns; ++c)
        m_grid->setColumnWidth(c, kColumnWidths[c]);
}

void CStorePlanTable::paintEvent(QPaintEvent* event)
{
    // The picture and names are painted on this widget itself; the grid is a child, so it paints
    // above them.
    QWidget::paintEvent(event);
    QPainter painter(this);
    if (!m_background.isNull())
        painter.drawPixmap(0, 0, m_background);
    painter.setPen(Qt::gray);
    static const char* const days[kDays] = {"Sys.Mon.", "Sys.Tue.", "Sys.Wed.", "Sys.Thur.",
                                            "Sys.Fri.", "Sys.Sat.", "Sys.Sun."};
    for (int r = 0; r < kDays; ++r)
        painter.drawText(QRect(1, 28 + 30 * r, 35, 30), Qt::AlignCenter, Text(days[r]));
}
