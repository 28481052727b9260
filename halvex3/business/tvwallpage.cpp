/*
 * Drives the TV-wall page: a CTVWall view, a right-hand stack holding a decoder output's tour
 * settings (page 0) and a remote-channel editor for one tour entry (page 1), and a save bar.
 * Focusing a wall channel clears the panel and asks CConfigureHandle for the tour record of each
 * output, logging the decoder in first when needed; answers come back through updateDigiChTour
 * keyed by the token each request returned, and only tokens held in m_reads are used. Drops, row
 * clicks and the editor change the local m_tourList copy; Apply sends that copy and
 * digiChTourCfgSeted matches its reply through m_writes.
 */
#include "business/tvwallpage.h"

#include "base/translatedbox.h"
#include "base/channelkey.h"
#include "business/tvwall.h"
#include "business/tvwallservices.h"
#include "base/language.h"
#include "business/tvwalltourtree.h"
#include "data/datamanage.h"
#include "data/decoderentry.h"
#include "data/devicename.h"
#include "data/textfield.h"
#include "logic/configurehandle.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

using TL = DIGI_CH_TOUR_LIST;

namespace {

// A refusal names the field that does not fit, so the operator knows which
// one to shorten.
const char* FieldTooLongKey(halvex3::DecoderField field)
{
    // Returns a translation key per field, or nullptr for None, which callers treat as the case
    // where every field fits.
    switch (field) {
    case halvex3::DecoderField::Address: return "Tip.The address does not fit the decoder!";
    case halvex3::DecoderField::UserName: return "Tip.The user name does not fit the decoder!";
    case halvex3::DecoderField::Password: return "Tip.The password does not fit the decoder!";
    case halvex3::DecoderField::None: break;
    }
    return nullptr;
}

QLabel* NewLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Makes a fixed 31x17 checkable switch whose icon shows the off or on image according to the
// button's checked state.
QToolButton* NewSwitch(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    button->setFixedSize(31, 17);
    QIcon icon;
    icon.addFile(QStringLiteral(":/resources/icon/switch_off.png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/resources/icon/switch_on.png"), QSize(), QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    button->setIconSize(QSize(31, 17));
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;}"));
    return button;
}

QToolButton* NewButton(QWidget* parent, const char* name, QSize size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    return button;
}

// The text as the decoder stores it (Latin-1), when it fits `max` bytes.
bool Latin1Fits(const QString& text, size_t max, std::string* out)
{
    // A character above 0xFF has no Latin-1 form and toLatin1 would replace it, so it is refused
    // here rather than stored altered; *out is written only on success. Example: a four-character
    // text with one accented Latin-1 letter gives 4 bytes and fits a max of 4.
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    const QByteArray bytes = text.toLatin1();
    if (size_t(bytes.size()) > max)
        return false;
    *out = bytes.toStdString();
    return true;
}

QString Latin1(const std::string& s)
{
    // Reads the string with its exact byte count, so the text is taken as stored.
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::string CutUtf8(const QString& text, size_t max)
{
    // Cuts the UTF-8 bytes to the length halvex3::Utf8CutLength returns for max; the name fields
    // pass kNameSize - 1, leaving one byte of the field spare.
    const std::string bytes = text.toUtf8().toStdString();
    return bytes.substr(0, halvex3::Utf8CutLength(bytes, max));
}

// How a stored device-type code shows in the editor: the list position and
// which fields are filled.
enum class Fill { None, All, AddressAndChannel };
struct DevTypeShown {
    int position;
    Fill fill;
};

// Several codes share a list position with different fills: code 3 shows at position 1 like code 1
// but with every field filled, codes 5 and 6 both show at 3, and codes 9 and 14 both show at 9.
DevTypeShown ShownDevType(int32_t code)
{
    switch (code) {
    case 0: return {0, Fill::All};
    case 1: return {1, Fill::None};
    case 2: return {2, Fill::None};
    case 3: return {1, Fill::All};
    case 4: return {4, Fill::None};
    case 5:
    case 6: return {3, Fill::None};
    case 7: return {5, Fill::None};
    case 8: return {4, Fill::AddressAndChannel};
    case 9: return {9, Fill::None};
    case 11: return {6, Fill::None};
    case 12: return {7, Fill::None};
    case 13: return {8, Fill::None};
    case 14: return {9, Fill::None};
    default: return {code, Fill::None};  // no list entry: no choice shown
    }
}

} // namespace

// The constructor loads the wall layout from this path and Save writes it back to the same one.
QString CTVWallPage::WallFilePath()
{
    return CDataManage::GetInstance()->GetUserFolder() + QStringLiteral("/TVWall.xml");
}

CTVWallPage::CTVWallPage(QWidget* parent)
    : QWidget(parent)
{
    BuildForm();
    // The page starts on output 0 with no editor entry, so Determine only closes the editor until
    // a row is opened; the tour copy starts zeroed so counts and flags read as empty.
    m_curOutput = 0;
    m_curEntry = -1;
    m_tourList.bytes.fill(0);

    m_treeChannelList->setColumnWidth(0, 20);
    m_treeChannelList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    // Loaded before the signal connections below, so signals emitted during the load do not reach
    // this page's slots.
    m_TVWall->loadFromXML(WallFilePath());

    // The validators bound typed numbers (entry number 1 to 999, port 1 to 65535, preset 1 to
    // 99999); setText calls elsewhere are not checked by them.
    m_leCfgNum->setValidator(new QIntValidator(1, 999, m_leCfgNum));
    m_lePort->setValidator(new QIntValidator(1, 65535, m_lePort));
    m_lePreset->setValidator(new QIntValidator(1, 99999, m_lePreset));

    connect(m_TVWall, &CTVWall::channelFocused, this, &CTVWallPage::changeFocusedChannel);
    connect(m_TVWall, &CTVWall::screenNumChanged, this, &CTVWallPage::screenNumChanged);
    CConfigureHandle* handle = CConfigureHandle::GetInstance();
    connect(handle, &CConfigureHandle::updateDigiChTourCfg, this, &CTVWallPage::updateDigiChTour);
    connect(handle, &CConfigureHandle::sig_deviceLogined, this, &CTVWallPage::deviceLogined);
    connect(handle, &CConfigureHandle::digiChTourSeted, this, &CTVWallPage::digiChTourCfgSeted);
    connect(handle, &CConfigureHandle::refreshDecodeScreenDiv, this, &CTVWallPage::refreshDecodeScreenDiv);
    // Drops onto the channel list go to onDropEvent; double-clicking a row opens it in the editor
    // page, and a single click updates its enable flag.
    connect(m_treeChannelList, &CMyTreeForChTour::itemDroped, this, &CTVWallPage::onDropEvent);
    connect(m_treeChannelList, &QTreeWidget::doubleClicked, this, &CTVWallPage::onRomoteChannelModeUI);
    connect(m_treeChannelList, &QTreeWidget::itemClicked, this, &CTVWallPage::OnTreeItemClicked);
    connect(m_cbLinkMode, qOverload<int>(&QComboBox::currentIndexChanged), this, &CTVWallPage::onLinkModeChanged);
    connect(m_cbRmDev, qOverload<int>(&QComboBox::currentIndexChanged), this, &CTVWallPage::onRomoteDeviceSelected);
    connect(m_saveBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_saveBtn_clicked);
    connect(m_cancelBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_cancelBtn_clicked);
    connect(m_applyBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_applyBtn_clicked);
    connect(m_tourCancelBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_tourCancelBtn_clicked);
    connect(m_determineBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_determineBtn_clicked);
    connect(m_remoteCancelBtn, &QToolButton::clicked, this, &CTVWallPage::on_m_remoteCancelBtn_clicked);

    // The lists are filled before onLinkModeChanged runs, so the visible rows match the link mode
    // the combo starts on: index 0 shows the entry number and hides the stay time.
    FillChoiceLists();
    onLinkModeChanged(m_cbLinkMode->currentIndex());
    m_rightStack->setCurrentIndex(0);

    // Wall-edit mode's layout; the wall starts in edit mode anyway.
    m_rightStack->hide();
    m_applyBtn->hide();
    m_tourCancelBtn->hide();
    m_bottom->show();

    RetranslateUi();
}

CTVWallPage::~CTVWallPage()
{
    // A read still under way must not write into the page once it is gone.
    if (CConfigureHandle* handle = CConfigureHandle::GetInstance())
        handle->ForgetBuffer(&m_tourList);
}

// Lays out a grid with the header strip across row 0, the wall and the right stack in row 1 and
// the save bar across row 2; the stack gets the settings page before the editor page, the order
// that setCurrentIndex(0) and setCurrentIndex(1) rely on elsewhere.
void CTVWallPage::BuildForm()
{
    setObjectName(QStringLiteral("CTVWallPage"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("top"));
    top->setFixedHeight(30);
    top->setAttribute(Qt::WA_StyledBackground, true);
    top->setStyleSheet(QStringLiteral("QWidget#top{border-bottom:1px solid gray;background:qlineargradient("
                                      "x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e8e8e8);}"));
    grid->addWidget(top, 0, 0, 1, 3);

    m_TVWall = new CTVWall(this);
    m_TVWall->setObjectName(QStringLiteral("m_TVWall"));
    grid->addWidget(m_TVWall, 1, 0);

    m_rightStack = new QStackedWidget(this);
    m_rightStack->setObjectName(QStringLiteral("rightStack"));
    m_rightStack->setMinimumWidth(164);
    m_rightStack->setMaximumWidth(165);
    grid->addWidget(m_rightStack, 1, 1);

    // Page 0: the decoder output's settings.
    m_stackPage1 = new QWidget(m_rightStack);
    m_stackPage1->setObjectName(QStringLiteral("stackpage1"));
    auto* g3 = new QGridLayout(m_stackPage1);
    g3->setObjectName(QStringLiteral("gridLayout_3"));
    m_lbtagetChannel = NewLabel(m_stackPage1, "m_lbtagetChannel");
    g3->addWidget(m_lbtagetChannel, 0, 0, 1, 2);
    m_lbEnable = NewLabel(m_stackPage1, "m_lbEnable");
    m_checkable = NewSwitch(m_stackPage1, "m_checkable");
    g3->addWidget(m_lbEnable, 2, 0);
    g3->addWidget(m_checkable, 2, 1);
    m_lbDecodePolicy = NewLabel(m_stackPage1, "m_lbDecodePolicy");
    m_cbDecodePolicy = new QComboBox(m_stackPage1);
    g3->addWidget(m_lbDecodePolicy, 3, 0);
    g3->addWidget(m_cbDecodePolicy, 3, 1);
    m_lbAVDecode = NewLabel(m_stackPage1, "m_lbAVDecode");
    m_cbAVDecode = new QComboBox(m_stackPage1);
    g3->addWidget(m_lbAVDecode, 4, 0);
    g3->addWidget(m_cbAVDecode, 4, 1);
    m_lbLinkMode = NewLabel(m_stackPage1, "m_lbLinkMode");
    m_cbLinkMode = new QComboBox(m_stackPage1);
    g3->addWidget(m_lbLinkMode, 5, 0);
    g3->addWidget(m_cbLinkMode, 5, 1);
    m_lbCfgNum = NewLabel(m_stackPage1, "m_lbCfgNum");
    m_leCfgNum = new QLineEdit(m_stackPage1);
    g3->addWidget(m_lbCfgNum, 6, 0);
    g3->addWidget(m_leCfgNum, 6, 1);
    m_lbStayTime = NewLabel(m_stackPage1, "m_lbStayTime");
    m_spStayTime = new QSpinBox(m_stackPage1);
    m_spStayTime->setRange(0, 99);
    g3->addWidget(m_lbStayTime, 7, 0);
    g3->addWidget(m_spStayTime, 7, 1);
    m_lbChannelList = NewLabel(m_stackPage1, "m_lbChannelList");
    g3->addWidget(m_lbChannelList, 8, 0, 1, 2);
    m_treeChannelList = new CMyTreeForChTour(m_stackPage1);
    m_treeChannelList->setObjectName(QStringLiteral("m_treeChannelList"));
    // The channel list only accepts drops; its itemDroped signal hands the dropped node to
    // onDropEvent.
    m_treeChannelList->setDragDropMode(QAbstractItemView::DropOnly);
    m_treeChannelList->setAcceptDrops(true);
    m_treeChannelList->setContextMenuPolicy(Qt::NoContextMenu);
    m_treeChannelList->setHeaderHidden(true);
    // Column 0 holds the one-based entry number with its check box and column 1 the channel name,
    // as updateDigiChTour fills them.
    m_treeChannelList->setColumnCount(2);
    g3->addWidget(m_treeChannelList, 9, 0, 1, 2);
    auto* applyRow = new QHBoxLayout;
    m_applyBtn = NewButton(m_stackPage1, "m_applyBtn", QSize(76, 20));
    m_tourCancelBtn = NewButton(m_stackPage1, "m_tourCancelBtn", QSize(76, 20));
    applyRow->addWidget(m_applyBtn);
    applyRow->addWidget(m_tourCancelBtn);
    g3->addLayout(applyRow, 10, 0, 1, 2);
    m_rightStack->addWidget(m_stackPage1);

    // Page 1: the remote-channel editor.
    m_stackPage2 = new QWidget(m_rightStack);
    m_stackPage2->setObjectName(QStringLiteral("stackpage2"));
    auto* g2 = new QGridLayout(m_stackPage2);
    g2->setObjectName(QStringLiteral("gridLayout_2"));
    int row = 0;
    m_lbRemotCfg = NewLabel(m_stackPage2, "m_lbRemotCfg");
    g2->addWidget(m_lbRemotCfg, row++, 0, 1, 3);
    // Puts the label in column 0 and the field in column 1, spanning into column 2 unless an extra
    // widget takes that column; row advances after each call, so rows follow call order.
    const auto addRow = [&](QLabel* label, QWidget* field, QWidget* extra = nullptr) {
        g2->addWidget(label, row, 0);
        g2->addWidget(field, row, 1, 1, extra ? 1 : 2);
        if (extra)
            g2->addWidget(extra, row, 2);
        ++row;
    };
    m_lbCfgName = NewLabel(m_stackPage2, "m_lbCfgName");
    m_leCfgName = new QLineEdit(m_stackPage2);
    addRow(m_lbCfgName, m_leCfgName);
    m_lbDevType = NewLabel(m_stackPage2, "m_lbDevType");
    m_cbDevType = new QComboBox(m_stackPage2);
    addRow(m_lbDevType, m_cbDevType);
    m_lbRmDev = NewLabel(m_stackPage2, "m_lbRmDev");
    m_cbRmDev = new QComboBox(m_stackPage2);
    addRow(m_lbRmDev, m_cbRmDev);
    m_lbIP = NewLabel(m_stackPage2, "m_lbIP");
    m_leIP = new QLineEdit(m_stackPage2);
    // The mask keeps its dots even when nothing is typed, which is why Determine strips them
    // before testing for an empty address.
    m_leIP->setInputMask(QStringLiteral("000.000.000.000; "));
    addRow(m_lbIP, m_leIP);
    m_lbPort = NewLabel(m_stackPage2, "m_lbPort");
    m_lePort = new QLineEdit(m_stackPage2);
    addRow(m_lbPort, m_lePort);
    m_lbRmChannel = NewLabel(m_stackPage2, "m_lbRmChannel");
    m_cbRmChannel = new QComboBox(m_stackPage2);
    // Editable so a channel number can be typed when the entry's address matches no known device
    // and the list stays empty.
    m_cbRmChannel->setEditable(true);
    addRow(m_lbRmChannel, m_cbRmChannel);
    m_lbStreamType = NewLabel(m_stackPage2, "m_lbStreamType");
    m_cbStreamType = new QComboBox(m_stackPage2);
    addRow(m_lbStreamType, m_cbStreamType);
    m_lbProtocol = NewLabel(m_stackPage2, "m_lbProtocol");
    m_cbProtocol = new QComboBox(m_stackPage2);
    addRow(m_lbProtocol, m_cbProtocol);
    m_lbPreset = NewLabel(m_stackPage2, "m_lbPreset");
    m_lePreset = new QLineEdit(m_stackPage2);
    m_presetEnable = NewSwitch(m_stackPage2, "m_presetEnable");
    addRow(m_lbPreset, m_lePreset, m_presetEnable);
    m_lbUserName = NewLabel(m_stackPage2, "m_lbUserName");
    m_leUserName = new QLineEdit(m_stackPage2);
    addRow(m_lbUserName, m_leUserName);
    m_lbPassword = NewLabel(m_stackPage2, "m_lbPassword");
    m_lePassword = new QLineEdit(m_stackPage2);
    m_lePassword->setEchoMode(QLineEdit::Password);
    addRow(m_lbPassword, m_lePassword);
    auto* buttons = new QHBoxLayout;
    m_determineBtn = NewButton(m_stackPage2, "m_determineBtn", QSize(76, 20));
    m_remoteCancelBtn = NewButton(m_stackPage2, "m_remoteCancelBtn", QSize(76, 20));
    buttons->addWidget(m_determineBtn);
    buttons->addWidget(m_remoteCancelBtn);
    g2->addLayout(buttons, row, 0, 1, 3);
    m_rightStack->addWidget(m_stackPage2);

    m_bottom = new QWidget(this);
    m_bottom->setObjectName(QStringLiteral("bottom"));
    m_bottom->setFixedHeight(36);
    m_bottom->setAttribute(Qt::WA_StyledBackground, true);
    m_bottom->setStyleSheet(QStringLiteral("QWidget#bottom{border-top:1px solid gray;}"));
    auto* bar = new QHBoxLayout(m_bottom);
    bar->setObjectName(QStringLiteral("horizontalLayout"));
    m_saveBtn = NewButton(m_bottom, "m_saveBtn", QSize(100, 24));
    m_cancelBtn = NewButton(m_bottom, "m_cancelBtn", QSize(100, 24));
    const QString buttonStyle = QStringLiteral(
        "QToolButton{color:white;border-image:url(:/resources/buttons/button1_normal.png);}"
        "QToolButton:hover{border-image:url(:/resources/buttons/button1_hover.png);}"
        "QToolButton:pressed{border-image:url(:/resources/buttons/button1_press.png);}");
    m_saveBtn->setStyleSheet(buttonStyle);
    m_cancelBtn->setStyleSheet(buttonStyle);
    bar->addStretch(1);
    bar->addWidget(m_saveBtn);
    bar->addWidget(m_cancelBtn);
    grid->addWidget(m_bottom, 2, 0, 1, 3);
}

void CTVWallPage::FillChoiceLists()
{
    // The policy items are ordered so that index 2 is the record's value 0: updateDigiChTour adds
    // 2 and Apply subtracts 2, so the stored values run from -2 to 2.
    for (const char* key : {"The real-time", "Real-time", "Defalut", "Fluent", "The most fluent"})
        m_cbDecodePolicy->addItem(Text(key));
    m_cbDecodePolicy->setCurrentIndex(2);
    for (const char* key : {"Only Video", "Only Audio", "Video & Audio"})
        m_cbAVDecode->addItem(Text(key));
    for (const char* key : {"Single", "multiple"})
        m_cbLinkMode->addItem(Text(key));
    for (const char* key : {"MainStream", "SubStream"})
        m_cbStreamType->addItem(Text(key));
    m_cbProtocol->addItem(QStringLiteral("TCP"));
    m_cbProtocol->addItem(QStringLiteral("UDP"));
    // Ten types give positions 0 to 9, the range ShownDevType maps onto; Determine stores the
    // current position back into the entry.
    for (const char* key : {"IPC", "Rtsp", "Talmir", "RtspSony", "RtspHuangHe", "NCPT_BELL", "VIVOTECK", "RtspSANYO",
                            "RtspSANSUMG", "RtspXWRJ"})
        m_cbDevType->addItem(Text(key));
    m_cbDevType->setCurrentIndex(0);
}

// Sets the label and button texts from the translation table; the items FillChoiceLists added are
// translated once when added and are not refreshed here.
void CTVWallPage::RetranslateUi()
{
    m_saveBtn->setText(Text("TVWall.Save"));
    m_cancelBtn->setText(Text("TVWall.Cancel"));
    m_lbEnable->setText(Text("TVWall.Enable"));
    m_lbDecodePolicy->setText(Text("TVWall.Decode policy"));
    m_lbAVDecode->setText(Text("TVWall.AVDecode"));
    m_lbLinkMode->setText(Text("TVWall.Link mode"));
    m_lbCfgNum->setText(Text("TVWall.No."));
    m_lbStayTime->setText(Text("TVWall.StayTime(s)"));
    m_lbChannelList->setText(Text("TVWall.Remote channel"));
    m_applyBtn->setText(Text("TVWall.Apply"));
    m_tourCancelBtn->setText(Text("TVWall.Cancel"));
    m_lbRemotCfg->setText(Text("TVWall.RemoteConfigure:"));
    m_lbCfgName->setText(Text("TVWall.ConfigureName:"));
    m_lbDevType->setText(Text("TVWall.DeviceType:"));
    m_lbRmDev->setText(Text("TVWall.DeviceName:"));
    m_lbIP->setText(Text("TVWall.IPAddress:"));
    m_lbPort->setText(Text("TVWall.Port:"));
    m_lbRmChannel->setText(Text("TVWall.RemoteChannel:"));
    m_lbStreamType->setText(Text("TVWall.StreamType:"));
    m_lbProtocol->setText(Text("TVWall.Protocol:"));
    m_lbPreset->setText(Text("TVWall.Preset:"));
    m_lbUserName->setText(Text("TVWall.UserName:"));
    m_lbPassword->setText(Text("TVWall.Password:"));
    m_determineBtn->setText(Text("TVWall.Determine"));
    m_remoteCancelBtn->setText(Text("TVWall.Cancel"));
}

// Clamps the focused output into the record's range so each index into m_tourList stays inside it;
// if kOutputs were 4, an m_curOutput of 7 would index output 3. m_curOutput itself stays unclamped
// for requests and comparisons.
size_t CTVWallPage::Output() const
{
    return size_t(std::clamp(m_curOutput, 0, int(TL::kOutputs) - 1));
}

// ---- modes, division, save ------------------------------------------------

void CTVWallPage::changeEditMode(EDITMODE mode)
{
    // Edit mode shows the wall editing with the save bar; tour mode shows the right stack with its
    // Apply and Cancel row and hides the save bar, so the two are never visible together.
    const bool edit = mode == EDITMODE_TVWALL;
    m_TVWall->changeEditMode(edit);
    m_rightStack->setVisible(!edit);
    m_applyBtn->setVisible(!edit);
    m_tourCancelBtn->setVisible(!edit);
    m_bottom->setVisible(edit);
}

void CTVWallPage::screenNumChanged(uint32_t decoderId, int count)
{
    // Any state other than 2 warns and resets the wall's division for that decoder through
    // changeScreenNum with 0; the division request below is sent in both cases.
    if (CDataManage::GetInstance()->GetDeviceState(int32_t(decoderId)) != 2) {
        halvex3::WarnKeys(
            this, "Prompt", QStringLiteral("The device has been dropped or logined out!\nPlease login the device first!"));
        m_TVWall->changeScreenNum(decoderId, 0);
    }
    CConfigureHandle::GetInstance()->SetScreenDivision(int32_t(decoderId), count, 0);
}

void CTVWallPage::refreshDecodeScreenDiv(ulong decoderId)
{
    const uint32_t id = uint32_t(decoderId);
    // A non-zero division from the data store redraws the decoder's screens through
    // changeScreenNum; zero counts as a failed read and raises a critical warning.
    if (CDataManage::GetInstance()->GetDecoderScreenDiv(int32_t(id)) != 0)
        m_TVWall->changeScreenNum(id, 0);
    else
        halvex3::WarnKeys(this, "error", QStringLiteral("Get screen division failed!"), QMessageBox::Critical);
}

void CTVWallPage::on_m_saveBtn_clicked()
{
    // Listeners are told through updateDecorderSetting even when the write fails, before either
    // the warning or the success notice.
    const bool saved = m_TVWall->savetoXML(WallFilePath());
    emit updateDecorderSetting();
    if (!saved) {
        halvex3::WarnKeys(this, "Prompt", QStringLiteral("Tip.Save TVwall configure failed!"));
        return;
    }
    tvwall::PostNotice("Tip.Edit TVwall configure!");
}

void CTVWallPage::on_m_cancelBtn_clicked()
{
}

// ---- decoder output settings ----------------------------------------------

void CTVWallPage::ResetSettings()
{
    // Matches the defaults FillChoiceLists leaves: audio and video, decode policy 0 at index 2,
    // single link mode.
    m_checkable->setChecked(false);
    m_cbAVDecode->setCurrentIndex(2);
    m_cbDecodePolicy->setCurrentIndex(2);
    m_cbLinkMode->setCurrentIndex(0);
    m_spStayTime->setValue(0);
    m_leCfgNum->clear();
    m_treeChannelList->clear();
}

QString CTVWallPage::TargetText(int decoderId, int output)
{
    // Falls back to the numeric id when the device is unknown; the output is shown one-based, so
    // output 0 reads as channel 1.
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(decoderId);
    const QString name = info ? DeviceName(*info) : QString::number(decoderId);
    return QStringLiteral("%1:%2 %3%4").arg(Text("Device"), name, Text("Channel"), QString::number(output + 1));
}

void CTVWallPage::ForgetDecoder()
{
    // Tells CConfigureHandle to stop writing into m_tourList, then drops the pending read tokens
    // and the read flags, so late answers for the old decoder find no token and are ignored;
    // pending writes in m_writes are kept.
    CConfigureHandle::GetInstance()->ForgetBuffer(&m_tourList);
    m_reads.clear();
    m_outputsRead.reset();
}

void CTVWallPage::ReadOutput(int output)
{
    // The request fills m_tourList's buffer asynchronously; the returned token maps back to the
    // output so updateDigiChTour can tell which output answered, and a repeated token replaces the
    // earlier mapping.
    m_reads[CConfigureHandle::GetInstance()->GetDigiChTour(m_curDecoderId, output, m_tourList.data())] = output;
}

void CTVWallPage::changeFocusedChannel(int decoderId, int output)
{
    // The panel stays cleared and disabled until this output's answer arrives; only
    // updateDigiChTour enables it again, after filling it.
    m_rightStack->setCurrentIndex(0);
    ResetSettings();
    m_rightStack->setEnabled(false);
    // The copy holds one decoder's outputs: another decoder's answers would
    // fill it with what this one does not hold.
    if (decoderId != m_curDecoderId)
        ForgetDecoder();
    m_curDecoderId = decoderId;
    // Decoder -1 means no channel is focused: the label is cleared and nothing is read.
    if (decoderId == -1) {
        m_lbtagetChannel->clear();
        return;
    }
    m_curOutput = output;
    m_lbtagetChannel->setText(TargetText(decoderId, output));
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(decoderId);
    if (!info)
        return;
    // A decoder without a login handle is logged in first and deviceLogined then requests its
    // outputs, so no read is sent here in that case.
    if (info->LoginHandle == 0)
        CConfigureHandle::GetInstance()->LoginDevice(decoderId);
    else
        ReadOutput(output);
}

void CTVWallPage::updateDigiChTour(bool ok, int token)
{
    const auto read = m_reads.find(token);
    if (read == m_reads.end())
        return;  // asked for a decoder no longer focused, or not by this page
    // Each token is used once: erasing it means a second answer carrying the same token is
    // ignored.
    const int answered = read->second;
    m_reads.erase(read);
    // Only a successful answer for an in-range output sets its read flag; a failed answer leaves
    // the flag as it was.
    if (ok && answered >= 0 && size_t(answered) < TL::kOutputs)
        m_outputsRead.set(size_t(answered));

    // Only outputs read from this decoder label its screens.
    for (size_t i = 0; i < 4; ++i) {
        if (!m_outputsRead.test(i))
            continue;
        QString text;
        const int32_t current = m_tourList.Out(i, TL::OutCurEntry);
        if (m_tourList.Out(i, TL::OutLinkMode) != 0) {
            text = Text("multiple");
        } else if (current >= 0 && current < int32_t(TL::kEntries)) {
            // An entry number past the record labels nothing.
            const size_t e = size_t(current);
            text = CameraLabel(Latin1(m_tourList.Text(TL::EntryAt(i, e) + TL::EntAddress, TL::kAddressSize)),
                               m_tourList.Ent(i, e, TL::EntChannel));
        } else {
            continue;
        }
        m_TVWall->setShowMessage(text, m_curDecoderId, int(i));
    }
    // The panel waits for the answer of its own output.
    if (answered != m_curOutput)
        return;
    // Drops into the channel list are allowed only after a successful read of the focused output
    // and refused after a failed one.
    m_treeChannelList->m_dropAllowed = ok;
    if (!ok)
        halvex3::WarnKeys(this, "Prompt", QStringLiteral("Tip.Get digital Channel Tour failed!"));
    const size_t out = Output();
    // A record never read from this decoder is not shown, nor written back.
    if (!m_outputsRead.test(out))
        return;
    m_checkable->setChecked(m_tourList.Out(out, TL::OutEnable) != 0);
    m_cbAVDecode->setCurrentIndex(m_tourList.Out(out, TL::OutAVDecode));
    // Adding 2 turns the stored policy from -2..2 into the combo index 0..4.
    m_cbDecodePolicy->setCurrentIndex(m_tourList.Out(out, TL::OutDecodePolicy) + 2);
    m_cbLinkMode->setCurrentIndex(m_tourList.Out(out, TL::OutLinkMode));
    // The stored entry number is zero-based and shown one-based; widening to qint64 keeps the +1
    // from overflowing at INT32_MAX.
    m_leCfgNum->setText(QString::number(qint64(m_tourList.Out(out, TL::OutCurEntry)) + 1));
    m_spStayTime->setValue(m_tourList.Out(out, TL::OutStayTime));
    m_treeChannelList->clear();
    // The stored count is clamped to 0..kEntries so a bad record never makes the loop read past
    // it; each row shows its one-based number, its enable flag as the check box, and its stored
    // name or, when that is empty, a label built from the address and channel.
    const int32_t count = std::clamp(m_tourList.Out(out, TL::OutEntryCount), 0, int32_t(TL::kEntries));
    for (int32_t e = 0; e < count; ++e) {
        auto* item = new QTreeWidgetItem(m_treeChannelList);
        item->setText(0, QString::number(e + 1));
        item->setCheckState(0, m_tourList.Ent(out, size_t(e), TL::EntEnable) != 0 ? Qt::Checked : Qt::Unchecked);
        const std::string name = m_tourList.Text(TL::EntryAt(out, size_t(e)) + TL::EntName, TL::kNameSize);
        item->setText(1, !name.empty()
                             ? QString::fromUtf8(name.c_str())
                             : CameraLabel(Latin1(m_tourList.Text(TL::EntryAt(out, size_t(e)) + TL::EntAddress,
                                                                  TL::kAddressSize)),
                                           m_tourList.Ent(out, size_t(e), TL::EntChannel)));
    }
    m_rightStack->setEnabled(true);
}

// Only the focused decoder is read after login, each output it reports being requested up to the
// record's range. Example: a DigitChannel of 2 with output 3 focused requests outputs 0 and 1,
// then output 3 on its own.
void CTVWallPage::deviceLogined(long devId)
{
    if (devId != m_curDecoderId)
        return;
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(int32_t(devId));
    if (!info)
        return;
    const int outputs = std::clamp(info->DigitChannel, 0, int(TL::kOutputs));
    for (int i = 0; i < outputs; ++i)
        ReadOutput(i);
    // The panel's own output, should the decoder report fewer.
    if (m_curOutput >= outputs)
        ReadOutput(m_curOutput);
}

// Fills the first disabled entry among the focused output's first count entries; when every one is
// enabled, or the dropped device is unknown, the drop changes nothing. The entry takes the
// device's address, port, user name and password, the node's index as its channel, type 0, main
// stream, preset 0 and a generated name.
void CTVWallPage::onDropEvent(TREE_NODE_INFO node)
{
    const auto info = CDataManage::GetInstance()->GetDeviceInfo(node.lDevID);
    if (!info)
        return;
    const size_t out = Output();
    const int32_t count = std::clamp(m_tourList.Out(out, TL::OutEntryCount), 0, int32_t(TL::kEntries));
    int32_t free = -1;
    for (int32_t e = 0; e < count && free < 0; ++e)
        if (m_tourList.Ent(out, size_t(e), TL::EntEnable) == 0)
            free = e;
    if (free < 0)
        return;
    // A text the entry cannot hold would reach the decoder cut, so the entry
    // is not filled.
    if (const char* key = FieldTooLongKey(halvex3::DecoderFieldTooLong(*info))) {
        halvex3::WarnKeys(this, "Prompt", QString::fromLatin1(key));
        return;
    }
    const std::string address(halvex3::FieldText(info->Adress));
    const std::string user(halvex3::FieldText(info->UserName));
    const std::string password(halvex3::FieldText(info->PassWord));
    const size_t e = size_t(free);
    const size_t at = TL::EntryAt(out, e);
    m_tourList.SetEnt(out, e, TL::EntEnable, 1);
    m_tourList.SetEnt(out, e, TL::EntPreset, 0);
    m_tourList.SetEnt(out, e, TL::EntStreamType, 0);
    m_tourList.SetEnt(out, e, TL::EntChannel, node.nIndex);
    m_tourList.SetEnt(out, e, TL::EntPort, info->Port);
    m_tourList.SetText(at + TL::EntAddress, TL::kAddressSize, address);
    m_tourList.SetText(at + TL::EntUserName, TL::kUserSize, user);
    m_tourList.SetText(at + TL::EntPassword, TL::kPasswordSize, password);
    m_tourList.SetEnt(out, e, TL::EntDevType, 0);
    // The name is built before the cut, so the tree row shows it whole while the record keeps at
    // most kNameSize - 1 bytes of it.
    const QString name = CameraLabel(QString::fromUtf8(address.c_str()), node.nIndex);
    m_tourList.SetText(at + TL::EntName, TL::kNameSize, CutUtf8(name, TL::kNameSize - 1));
    // When the tree has no row at that position, only the record changes.
    if (QTreeWidgetItem* row = m_treeChannelList->topLevelItem(free)) {
        row->setText(1, name);
        row->setCheckState(0, Qt::Checked);
    }
}

void CTVWallPage::OnTreeItemClicked(QTreeWidgetItem* item, int)
{
    // Any click copies the row's check box into its entry's enable flag in the local record; the
    // decoder only sees the change when Apply sends the record.
    const int row = m_treeChannelList->indexOfTopLevelItem(item);
    if (row < 0 || row >= int(TL::kEntries))
        return;
    m_tourList.SetEnt(Output(), size_t(row), TL::EntEnable, item->checkState(0) == Qt::Checked ? 1 : 0);
}

void CTVWallPage::onLinkModeChanged(int index)
{
    // Single mode (index 0) shows the entry-number field and hides the stay time, multiple mode
    // (index 1) the reverse; index -1 from a cleared combo changes nothing.
    if (index == 0) {
        m_lbStayTime->hide();
        m_spStayTime->hide();
        m_lbCfgNum->show();
        m_leCfgNum->show();
    } else if (index == 1) {
        m_lbStayTime->show();
        m_spStayTime->show();
        m_lbCfgNum->hide();
        m_leCfgNum->hide();
    }
}

void CTVWallPage::on_m_applyBtn_clicked()
{
    // Copies the panel into the focused output's part of m_tourList and sends the whole record;
    // the token is stored with decoder and output so the reply can be matched even after the focus
    // moves.
    const size_t out = Output();
    m_tourList.SetOut(out, TL::OutEnable, m_checkable->isChecked() ? 1 : 0);
    m_tourList.SetOut(out, TL::OutAVDecode, m_cbAVDecode->currentIndex());
    m_tourList.SetOut(out, TL::OutDecodePolicy, m_cbDecodePolicy->currentIndex() - 2);
    m_tourList.SetOut(out, TL::OutLinkMode, m_cbLinkMode->currentIndex());
    m_tourList.SetOut(out, TL::OutStayTime, m_spStayTime->value());
    // The entry field is one-based: "5" is stored as 4, while an empty field, "0" or a negative
    // number all end up as 0 after the clamp.
    const qint64 number = m_leCfgNum->text().toLongLong() - 1;
    m_tourList.SetOut(out, TL::OutCurEntry, int32_t(std::clamp<qint64>(number, 0, INT32_MAX)));
    const int token = CConfigureHandle::GetInstance()->SetDigiChTour(m_curDecoderId, m_curOutput, m_tourList.data());
    m_writes[token] = {m_curDecoderId, m_curOutput};
}

void CTVWallPage::digiChTourCfgSeted(bool ok, int token)
{
    const auto write = m_writes.find(token);
    if (write == m_writes.end())
        return;
    // Whether the write is still focused is judged against the current decoder and output, which
    // may have changed since Apply.
    const auto [decoder, output] = write->second;
    m_writes.erase(write);
    const bool focused = decoder == m_curDecoderId && output == m_curOutput;
    if (ok) {
        // Shown again only while its output is: another output's panel
        // keeps what the operator sees.
        if (focused)
            ReadOutput(output);
        return;
    }
    const QString failed = Text("Set digital channel tour configure failed!");
    // The operator learns of the failure even after moving on, told which
    // output it was.
    halvex3::Warn(this, Text("error"), focused ? failed : failed + QLatin1Char('\n') + TargetText(decoder, output),
                  QMessageBox::Critical);
}

void CTVWallPage::on_m_tourCancelBtn_clicked()
{
}

// ---- remote-channel editor ------------------------------------------------

void CTVWallPage::onRomoteChannelModeUI(const QModelIndex& index)
{
    // The editor is cleared before the row is checked, so an out-of-range row leaves the fields
    // empty and the settings page in front.
    m_cbDevType->setCurrentIndex(0);
    for (QLineEdit* e : {m_leCfgName, m_leIP, m_lePort, m_lePreset, m_leUserName, m_lePassword})
        e->clear();
    m_cbRmChannel->clear();
    m_cbRmChannel->clearEditText();
    m_cbStreamType->setCurrentIndex(0);
    m_cbProtocol->setCurrentIndex(0);
    m_presetEnable->setChecked(false);

    const int row = index.row();
    if (row < 0 || row >= int(TL::kEntries))
        return;
    // m_curEntry remembers the row for Determine, which writes to that entry of whichever output
    // is focused by then.
    m_curEntry = row;
    const size_t out = Output();
    const size_t e = size_t(row);
    const size_t at = TL::EntryAt(out, e);
    const std::string address = m_tourList.Text(at + TL::EntAddress, TL::kAddressSize);
    // The stored address is looked up in the data store to find the device and its channel count.
    const auto device = CDataManage::GetInstance()->GetDeviceInfoByAddress(address.c_str());
    const DevTypeShown shown = ShownDevType(m_tourList.Ent(out, e, TL::EntDevType));
    const int32_t channel = m_tourList.Ent(out, e, TL::EntChannel);
    if (shown.fill == Fill::All) {
        m_cbDevType->setCurrentIndex(0);
        m_cbDevType->setCurrentIndex(shown.position);
        m_leCfgName->setText(QString::fromUtf8(m_tourList.Text(at + TL::EntName, TL::kNameSize).c_str()));
        m_leIP->setText(Latin1(address));
        m_lePort->setText(QString::number(m_tourList.Ent(out, e, TL::EntPort)));
        if (device) {
            // A known device lists channels 1 to TotalChannel, clamped to 256, and selects the
            // stored zero-based channel, so channel 0 selects "1"; for an unknown device the
            // channel is shown one-based as typed text.
            for (int c = 1; c <= std::clamp(device->TotalChannel, 0, 256); ++c)
                m_cbRmChannel->addItem(QString::number(c));
            m_cbRmChannel->setCurrentIndex(channel);
        } else {
            m_cbRmChannel->setEditText(QString::number(qint64(channel) + 1));
        }
        m_cbStreamType->setCurrentIndex(m_tourList.Ent(out, e, TL::EntStreamType));
        m_cbProtocol->setCurrentIndex(m_tourList.Ent(out, e, TL::EntTransProtocol));
        m_presetEnable->setChecked(m_tourList.Ent(out, e, TL::EntPresetEnable) != 0);
        m_lePreset->setText(QString::number(m_tourList.Ent(out, e, TL::EntPreset)));
        m_leUserName->setText(Latin1(m_tourList.Text(at + TL::EntUserName, TL::kUserSize)));
        m_lePassword->setText(Latin1(m_tourList.Text(at + TL::EntPassword, TL::kPasswordSize)));
    } else {
        // Other types only select their list position; the AddressAndChannel case (code 8) also
        // shows the address and the one-based channel.
        m_cbDevType->setCurrentIndex(shown.position);
        if (shown.fill == Fill::AddressAndChannel) {
            m_leIP->setText(Latin1(address));
            m_cbRmChannel->setEditText(QString::number(qint64(channel) + 1));
        }
    }
    m_rightStack->setCurrentIndex(1);
}

void CTVWallPage::on_m_determineBtn_clicked()
{
    // Without a valid entry, as while m_curEntry is still -1, the editor just closes.
    if (m_curEntry < 0 || m_curEntry >= int(TL::kEntries)) {
        m_rightStack->setCurrentIndex(0);
        return;
    }
    std::string address, user, password;
    // The address mask leaves its dots in an empty field.
    QString ip = m_leIP->text();
    if (QString(ip).remove(QLatin1Char('.')).trimmed().isEmpty())
        ip.clear();
    // Stored unaltered or not at all.
    using Field = halvex3::DecoderField;
    // The fields are checked in the order address, user name, password; the first that is not
    // Latin-1 or exceeds its size minus one is named, and nothing is written unless all three
    // pass.
    const Field tooLong = !Latin1Fits(ip, TL::kAddressSize - 1, &address)                           ? Field::Address
                          : !Latin1Fits(m_leUserName->text(), TL::kUserSize - 1, &user)             ? Field::UserName
                          : !Latin1Fits(m_lePassword->text(), TL::kPasswordSize - 1, &password)     ? Field::Password
                                                                                                    : Field::None;
    if (const char* key = FieldTooLongKey(tooLong)) {
        halvex3::WarnKeys(this, "Prompt", QString::fromLatin1(key));
        return;
    }
    const size_t out = Output();
    const size_t e = size_t(m_curEntry);
    const size_t at = TL::EntryAt(out, e);
    m_tourList.SetEnt(out, e, TL::EntDevType, m_cbDevType->currentIndex());
    m_tourList.SetText(at + TL::EntName, TL::kNameSize, CutUtf8(m_leCfgName->text(), TL::kNameSize - 1));
    m_tourList.SetText(at + TL::EntAddress, TL::kAddressSize, address);
    // Port and preset are parsed with toInt, so an empty field stores 0.
    m_tourList.SetEnt(out, e, TL::EntPort, m_lePort->text().toInt());
    // A current index of -1, as with an empty channel list, stores channel 0.
    m_tourList.SetEnt(out, e, TL::EntChannel, std::max(m_cbRmChannel->currentIndex(), 0));
    m_tourList.SetEnt(out, e, TL::EntStreamType, m_cbStreamType->currentIndex());
    m_tourList.SetEnt(out, e, TL::EntTransProtocol, m_cbProtocol->currentIndex());
    m_tourList.SetEnt(out, e, TL::EntPresetEnable, m_presetEnable->isChecked() ? 1 : 0);
    m_tourList.SetEnt(out, e, TL::EntPreset, m_lePreset->text().toInt());
    m_tourList.SetText(at + TL::EntUserName, TL::kUserSize, user);
    m_tourList.SetText(at + TL::EntPassword, TL::kPasswordSize, password);
    m_rightStack->setCurrentIndex(0);
}

void CTVWallPage::on_m_remoteCancelBtn_clicked()
{
    m_rightStack->setCurrentIndex(0);
}

void CTVWallPage::onRomoteDeviceSelected(int index)
{
    // Index 0 is the "Select Device" placeholder; a real device carries its address as item data,
    // which is copied into the address field.
    if (index > 0)
        m_leIP->setText(m_cbRmDev->itemData(index).toString());
}

void CTVWallPage::showEvent(QShowEvent* event)
{
    // The device list is rebuilt on every show so it follows the data store: the placeholder
    // first, then each device with its address as data and its name as tooltip; the signals fired
    // while clearing and adding land on indexes -1 and 0, which onRomoteDeviceSelected ignores.
    m_cbRmDev->clear();
    m_cbRmDev->addItem(Text("Select Device"));
    CDataManage* store = CDataManage::GetInstance();
    DEVICE_INFO info;
    for (bool more = store->GetFirstDevice(&info); more; more = store->GetNextDevice(&info)) {
        const QString name = DeviceName(info);
        m_cbRmDev->addItem(name, FieldString(info.Adress));
        m_cbRmDev->setItemData(m_cbRmDev->count() - 1, name, Qt::ToolTipRole);
    }
    m_cbRmDev->setCurrentIndex(0);
    QWidget::showEvent(event);
}
