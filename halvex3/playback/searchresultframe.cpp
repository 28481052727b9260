/*
 * Lays out the search result frame in code and gives it its behaviour. The frame holds the
 * condition labels, three buttons, a splitter used as the column header and the result table below
 * it, all inside a scroll area. The constructor sets the table to three columns without its own
 * headers, translates the texts and turns button clicks into the frame's playAll and dowloadAll
 * signals. Dragging the splitter resizes the table columns to match. The check-all button checks
 * or unchecks column 0 of every row, and a click on an item that is not checked turns the button
 * off. COpratingCell gives each row its play link and an optional download link, and each link
 * reports the row it was made for.
 */
#include "playback/searchresultframe.h"

#include "base/channelkey.h"
#include "data/datamanage.h"
#include "base/language.h"
#include "base/widgets/rollingsubtitles.h"
#include "data/devicename.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Every widget gets `form`, `top`, `bottom` or the splitter as its Qt parent, and `bottom` passes
// to the scroll area through setWidget, so ownership follows the widget tree.
void Ui::CSearchResultFrame::setupUi(QFrame* form)
{
    form->setObjectName(QStringLiteral("CSearchResultFrame"));
    form->resize(672, 546);
    form->setStyleSheet(QStringLiteral("QFrame#CSearchResultFrame{background-color:rgb(241, 242, 243);}"));
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    m_lbSearch = new QLabel(form);
    m_lbSearch->setObjectName(QStringLiteral("m_lbSearch"));
    verticalLayout->addWidget(m_lbSearch);

    top = new QFrame(form);
    top->setObjectName(QStringLiteral("top"));
    auto* grid = new QGridLayout(top);
    grid->setObjectName(QStringLiteral("gridLayout"));
    m_lbSearchChn = new QLabel(top);
    m_lbSearchChn->setObjectName(QStringLiteral("m_lbSearchChn"));
    m_lbChannel = new QLabel(top);
    m_lbChannel->setObjectName(QStringLiteral("m_lbChannel"));
    m_lbSearchTime = new QLabel(top);
    m_lbSearchTime->setObjectName(QStringLiteral("m_lbSearchTime"));
    m_lbTime = new QLabel(top);
    m_lbTime->setObjectName(QStringLiteral("m_lbTime"));
    m_btnSelAll = new QToolButton(top);
    m_btnSelAll->setObjectName(QStringLiteral("m_btnSelAll"));
    m_btnSelAll->setCheckable(true);
    m_btnPlayAll = new QToolButton(top);
    m_btnPlayAll->setObjectName(QStringLiteral("m_btnPlayAll"));
    m_btnDownLoad = new QToolButton(top);
    m_btnDownLoad->setObjectName(QStringLiteral("m_btnDownLoad"));
    grid->addWidget(m_lbSearchChn, 0, 0);
    grid->addWidget(m_lbChannel, 0, 1);
    grid->addWidget(m_lbSearchTime, 1, 0);
    grid->addWidget(m_lbTime, 1, 1);
    grid->addWidget(m_btnSelAll, 1, 2);
    grid->addWidget(m_btnPlayAll, 1, 3);
    grid->addWidget(m_btnDownLoad, 1, 4);
    grid->setColumnStretch(1, 1);
    verticalLayout->addWidget(top);

    line = new QFrame(form);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(line);

    scrollArea = new QScrollArea(form);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    // Made without a parent; setWidget below hands it to the scroll area.
    bottom = new QWidget();
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->resize(650, 434);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    bottomLayout->setSpacing(0);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new CSplitter(bottom);
    m_splitter->setObjectName(QStringLiteral("m_splitter"));
    m_splitter->setOrientation(Qt::Horizontal);
    // A 1-pixel handle: resizeHeader adds that pixel back to the first two table columns so they
    // stay under their labels.
    m_splitter->setHandleWidth(1);
    m_splitter->setMinimumHeight(19);
    m_headerNO = new QLabel(m_splitter);
    m_headerNO->setObjectName(QStringLiteral("m_headerNO"));
    m_headerNO->setMinimumWidth(65);
    m_headerFile = new QLabel(m_splitter);
    m_headerFile->setObjectName(QStringLiteral("m_headerFile"));
    m_headerPlay = new QLabel(m_splitter);
    m_headerPlay->setObjectName(QStringLiteral("m_headerPlay"));
    m_headerPlay->setMinimumWidth(100);
    m_splitter->addWidget(m_headerNO);
    m_splitter->addWidget(m_headerFile);
    m_splitter->addWidget(m_headerPlay);
    m_splitter->setStretchFactor(1, 1);
    bottomLayout->addWidget(m_splitter);
    m_tableWidget = new QTableWidget(bottom);
    m_tableWidget->setObjectName(QStringLiteral("m_tableWidget"));
    bottomLayout->addWidget(m_tableWidget);
    scrollArea->setWidget(bottom);
    verticalLayout->addWidget(scrollArea);
}

CSearchResultFrame::CSearchResultFrame(QWidget* parent)
    : QFrame(parent)
    , ui(new Ui::CSearchResultFrame)
{
    ui->setupUi(this);
    QTableWidget* table = ui->m_tableWidget;
    table->setColumnCount(3);
    // This width holds only until the first splitter move sets the widths from the header labels.
    table->setColumnWidth(0, 50);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setAlternatingRowColors(true);
    // The splitter above stands in for the table's own headers.
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();

    ui->m_lbSearch->setText(Text("Playback.Query Condition"));
    ui->m_lbSearchChn->setText(Text("Playback.Query Channel:"));
    ui->m_lbSearchTime->setText(Text("Playback.Query Time:"));
    ui->m_btnSelAll->setText(Text("Playback.Sel All"));
    ui->m_btnPlayAll->setText(Text("Playback.Play Selected"));
    ui->m_btnDownLoad->setText(Text("Playback.Down Selected"));
    ui->m_headerNO->setText(Text("Playback.No"));
    ui->m_headerFile->setText(Text("Playback.File"));
    ui->m_headerPlay->setText(Text("Playback.Play"));

    connect(ui->m_btnPlayAll, &QToolButton::clicked, this, &CSearchResultFrame::playAll);
    connect(ui->m_btnDownLoad, &QToolButton::clicked, this, &CSearchResultFrame::dowloadAll);
    connect(ui->m_btnSelAll, &QToolButton::clicked, this, &CSearchResultFrame::onSelectAll);
    connect(table, &QTableWidget::cellClicked, this, &CSearchResultFrame::onTableCellClick);
    connect(ui->m_splitter, qOverload<QList<int>&>(&CSplitter::splitterMoved), this,
            qOverload<QList<int>&>(&CSearchResultFrame::resizeHeader), Qt::DirectConnection);
    // QSplitter's own signal carries no sizes, so this overload reads them itself and also fixes
    // the width of the scrolled content.
    connect(ui->m_splitter, qOverload<int, int>(&QSplitter::splitterMoved), this,
            qOverload<int, int>(&CSearchResultFrame::resizeHeader));
}

CSearchResultFrame::~CSearchResultFrame()
{
    delete ui;
}

QTableWidget* CSearchResultFrame::GetTable() const
{
    return ui->m_tableWidget;
}

void CSearchResultFrame::onSearched(long devId, int channel, QString text)
{
    const auto device = CDataManage::GetInstance()->GetDeviceInfo(static_cast<int32_t>(devId));
    // An unknown device leaves the labels and the check-all button as they were.
    if (!device)
        return;
    const QString name = DeviceName(*device);
    ui->m_lbChannel->setText(CameraLabel(name, channel));
    ui->m_lbTime->setText(text);
    // setChecked emits toggled and not clicked, so onSelectAll does not run and the rows keep
    // their check states.
    ui->m_btnSelAll->setChecked(false);
}

void CSearchResultFrame::onSelectAll(bool checked)
{
    QTableWidget* table = ui->m_tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (QTableWidgetItem* item = table->item(row, 0))
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

void CSearchResultFrame::onTableCellClick(int row, int column)
{
    // A click on an item that is not checked means not every row is checked any more. The button
    // goes off without changing any row, since setChecked does not emit clicked.
    if (ui->m_btnSelAll->isChecked()) {
        QTableWidgetItem* item = ui->m_tableWidget->item(row, column);
        if (!item || item->checkState() != Qt::Checked)
            ui->m_btnSelAll->setChecked(false);
    }
    emit tableCellClicked(row, column);
}

void CSearchResultFrame::onMultiChecked(bool multi)
{
    // The button is disabled while `multi` is set and enabled again when it is cleared.
    ui->m_btnSelAll->setEnabled(!multi);
}

void CSearchResultFrame::setSearchMode(int item)
{
    // 1 shows the download button and 2 hides it; any other value leaves it as it is.
    if (item == 1)
        ui->m_btnDownLoad->show();
    else if (item == 2)
        ui->m_btnDownLoad->hide();
}

void CSearchResultFrame::resizeHeader(int, int)
{
    // sizes() returns a copy, which the reference overload needs as an lvalue.
    QList<int> sizes = ui->m_splitter->sizes();
    resizeHeader(sizes, true);
}

void CSearchResultFrame::resizeHeader(QList<int>& sizes)
{
    resizeHeader(sizes, false);
}

void CSearchResultFrame::resizeHeader(QList<int>& sizes, bool fixWidth)
{
    if (sizes.size() < 3)
        return;
    QTableWidget* table = ui->m_tableWidget;
    table->setColumnWidth(0, sizes[0] + 1);
    table->setColumnWidth(1, sizes[1] + 1);
    // Example: splitter sizes 65, 400 and 100 give table columns of 66, 401 and 100.
    table->setColumnWidth(2, sizes[2]);
    if (fixWidth)
        ui->bottom->setFixedWidth(std::max(sizes[0] + sizes[1] + 92, ui->scrollArea->width() - 3));
}

COpratingCell::COpratingCell(int row, QWidget* parent, bool withDownload)
    : QWidget(parent)
    , m_row(row)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each link is a flat, bold, underlined blue button with a pointing cursor, added to the row's
    // layout in the order it is made.
    const auto makeLink = [this, layout](const char* key) {
        auto* link = new QToolButton(this);
        QFont font = link->font();
        font.setBold(true);
        font.setUnderline(true);
        link->setFont(font);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QToolButton{border:0px;color:blue}"));
        link->setText(Text(key));
        layout->addWidget(link);
        return link;
    };
    m_btnPlay = makeLink("Playback.Play");
    connect(m_btnPlay, &QToolButton::clicked, this, &COpratingCell::onPlay);
    // Without download the link is never made, and downloadLink() returns null.
    if (withDownload) {
        m_btnDown = makeLink("Playback.Download");
        connect(m_btnDown, &QToolButton::clicked, this, &COpratingCell::onDowload);
    }
}

void COpratingCell::onPlay()
{
    // Reports the row given at construction; the value does not follow rows inserted or removed
    // later.
    emit play(m_row);
}

void COpratingCell::onDowload()
{
    emit download(m_row);
}
