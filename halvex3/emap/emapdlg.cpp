/*
 * Implements the e-map viewer window. setupUi lays out a title bar, the tree of maps, the map area
 * and a status bar, and the constructor styles them, calls load and adds a toggle that hides the
 * tree. load owns the CEMapDocument, and buildMapList hands its IMGINFO and MAPINFO elements to
 * the single CMapView and rebuilds the tree from them. Each tree item stores its kind, id and
 * position in item roles, which onTreeItemClicked reads to switch and centre the view. Alarms pass
 * through sig_emapAlarm to onEmapAlarm and on to the view, and eventFilter keeps the floating
 * toggle and the window buttons in place on resize.
 */
#include "emap/emapdlg.h"

#include "base/channelkey.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/devicename.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "base/dialogbase.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>

using tinyxml2::XMLElement;

namespace {

// The button has no border, and its hover image comes from the given resource path. The caller
// places it inside a fixed-size strip.
QToolButton* WindowButton(QWidget* parent, const char* name, const QRect& geometry, const char* hover)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setStyleSheet(QStringLiteral("QToolButton{border:0px;}QToolButton:hover{background-image:url(%1);}")
                         .arg(QLatin1String(hover)));
    return b;
}

// A function-local static QPointer reads as null once the registered dialog is destroyed, so
// MainViewer never returns a dangling pointer.
QPointer<CEMapDlg>& MainViewerSlot()
{
    static QPointer<CEMapDlg> viewer;
    return viewer;
}

} // namespace

CEMapDlg* CEMapDlg::MainViewer()
{
    return MainViewerSlot().data();
}

void CEMapDlg::SetMainViewer(CEMapDlg* viewer)
{
    MainViewerSlot() = viewer;
}

// Row 0 of the grid is the top bar across both columns. Row 1 holds the tree in column 0 and the
// map area in column 1, and row 2 is the status bar. The logo spans both rows of the top bar.
void Ui_CEMapDlg::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("CEMapDlg"));
    dialog->resize(830, 516);
    dialog->setStyleSheet(QStringLiteral("QToolButton{background:rgba(255, 255, 255, 0);}"));
    gridLayout_2 = new QGridLayout(dialog);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);

    topWiget = new QWidget(dialog);
    topWiget->setObjectName(QStringLiteral("topWiget"));
    topWiget->setFixedHeight(64);
    topWiget->setStyleSheet(QStringLiteral("QWidget#topWiget{background:rgb(66, 66, 66);}"));
    gridLayout = new QGridLayout(topWiget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    logoV = new QLabel(topWiget);
    logoV->setObjectName(QStringLiteral("logoV"));
    logoV->setFixedSize(64, 64);
    gridLayout->addWidget(logoV, 0, 0, 2, 1);
    horizontalLayout_7 = new QHBoxLayout;
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    horizontalLayout_7->setSpacing(0);
    TextLogoWidget = new QWidget(topWiget);
    TextLogoWidget->setObjectName(QStringLiteral("TextLogoWidget"));
    TextLogoWidget->setFixedSize(230, 40);
    horizontalLayout_7->addWidget(TextLogoWidget);
    m_topWidget = new CTopMoveWiget(topWiget);
    m_topWidget->setObjectName(QStringLiteral("m_topWidget"));
    m_topWidget->setFixedHeight(40);
    m_topWidget->setStyleSheet(
        QStringLiteral("QWidget#m_topWidget{\n\tbackground-image:url(:/resources/images/titleBack.png);\n}\n"));
    horizontalLayout_7->addWidget(m_topWidget);
    gridLayout->addLayout(horizontalLayout_7, 0, 1);
    // Not placed in a layout; eventFilter moves it to the right edge of m_topWidget on every
    // resize.
    sysButton = new QWidget(m_topWidget);
    sysButton->setObjectName(QStringLiteral("sysButton"));
    sysButton->setFixedSize(76, 16);
    sysButton->setStyleSheet(
        QStringLiteral("QWidget#sysButton{\n\tbackground-image:url(:/resources/buttons/sysbtn.png);\n}\n"));
    Minibtn = WindowButton(sysButton, "Minibtn", QRect(0, 0, 24, 16), ":/resources/buttons/sys_mini.png");
    maxBtn = WindowButton(sysButton, "maxBtn", QRect(24, 0, 24, 16), ":/resources/buttons/sys_max.png");
    // Checkable, so on_maxBtn_clicked receives the toggled state and can switch between maximised
    // and normal geometry.
    maxBtn->setCheckable(true);
    closeBtn = WindowButton(sysButton, "closeBtn", QRect(48, 0, 28, 16), ":/resources/buttons/sys_close.png");
    tabWidget_2 = new QWidget(topWiget);
    tabWidget_2->setObjectName(QStringLiteral("tabWidget_2"));
    tabWidget_2->setMinimumSize(700, 20);
    horizontalLayout_12 = new QHBoxLayout(tabWidget_2);
    horizontalLayout_12->setObjectName(QStringLiteral("horizontalLayout_12"));
    horizontalLayout_12->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(tabWidget_2, 1, 1);
    gridLayout_2->addWidget(topWiget, 0, 0, 1, 2);

    m_structureTree = new QTreeWidget(dialog);
    m_structureTree->setObjectName(QStringLiteral("m_structureTree"));
    m_structureTree->setFixedWidth(210);
    m_structureTree->setColumnCount(1);
    m_structureTree->header()->setVisible(false);
    gridLayout_2->addWidget(m_structureTree, 1, 0);

    m_mapWidget = new QWidget(dialog);
    m_mapWidget->setObjectName(QStringLiteral("m_mapWidget"));
    m_mapLayout = new QHBoxLayout(m_mapWidget);
    m_mapLayout->setObjectName(QStringLiteral("m_mapLayout"));
    m_mapLayout->setSpacing(0);
    m_mapLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout_2->addWidget(m_mapWidget, 1, 1);

    statusBar = new QWidget(dialog);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setFixedHeight(25);
    statusBar->setStyleSheet(QStringLiteral("QWidget#statusBar{background:rgb(66, 66, 66);}"));
    gridLayout_2->addWidget(statusBar, 2, 0, 1, 2);
}

// A frameless top-level window, so the custom title widget and buttons stand in for the system
// frame.
CEMapDlg::CEMapDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint)
{
    m_ui.setupUi(this);
    QMetaObject::connectSlotsByName(this);
    setWindowTitle(Text("Emap.Emap"));
    // Watching the title widget's resizes lets eventFilter keep sysButton at its right edge.
    m_ui.m_topWidget->installEventFilter(this);
    const QString programDir = halvex3::ProgramDir();
    // The text logo file is chosen by the configured language and read from Resources next to the
    // program folder.
    m_ui.TextLogoWidget->setStyleSheet(QStringLiteral("QWidget{background-image:url(%1/../Resources/NVRLogoText_%2.png);}")
                                           .arg(programDir, CDataManage::GetInstance()->GetConfig().Language));
    m_ui.logoV->setStyleSheet(QStringLiteral("QLabel{background-image:url(%1/../Resources/logo.png);}").arg(programDir));
    // Index 0 is the map icon and index 1 the camera icon, matching m_mapIcon and m_cameraIcon.
    m_icons.append(QIcon(QStringLiteral(":/resources/icon/map.png")));
    m_icons.append(QIcon(QStringLiteral(":/resources/icon/CameraConnected.png")));
    // m_listToggle is still null while load runs here, and eventFilter tests it for that.
    load();
    m_ui.m_structureTree->setVisible(true);
    m_listToggle = new QToolButton(this);
    m_listToggle->setFixedSize(10, 40);
    m_listToggle->setCheckable(true);
    m_listToggle->setChecked(true);
    m_listToggle->setStyleSheet(QStringLiteral("QToolButton{background:qlineargradient(x1:0, y1:0, x2:0, y2:1,stop:0 "
                                               "white,stop:1 #d4d4d4);border: 1px solid #b2b2b2;}"));
    // clicked(bool) carries the toggle's checked state straight into setVisible, so unchecking it
    // hides the tree.
    connect(m_listToggle, &QToolButton::clicked, m_ui.m_structureTree, &QWidget::setVisible);
    // With the default AutoConnection, an emit from another thread is queued to this dialog's
    // thread, so the view is only touched there.
    connect(this, &CEMapDlg::sig_emapAlarm, this, &CEMapDlg::onEmapAlarm);
}

// Member destructors run before ~QWidget deletes the children, so without the explicit delete
// below the view would outlive m_doc.
CEMapDlg::~CEMapDlg()
{
    // The view's maps point into the document: the view goes first.
    delete m_view;
    m_view = nullptr;
}

void CEMapDlg::EmitEmapAlarm(quint32 device, int channel, int alarmClass, int state)
{
    emit sig_emapAlarm(device, channel, alarmClass, state);
}

void CEMapDlg::EmitEmapDeviceAlarm(quint32 device)
{
    // Takes the same queued path as EmitEmapAlarm, with fixed channel, class and state values.
    emit sig_emapAlarm(device, 0, -1, 0);
}

void CEMapDlg::onEmapAlarm(quint32 device, int channel, int alarmClass, int state)
{
    // Alarms that arrive before the view exists are dropped.
    if (m_view)
        m_view->on_emapAlarm(device, channel, alarmClass, state);
}

void CEMapDlg::onUpdateMap()
{
    load();
}

void CEMapDlg::load()
{
    // On the first call the document is kept whatever Load returns, so a missing or unreadable
    // file gives the empty skeleton and an empty list.
    const QString path = emap::MapInfoPath();
    if (!m_doc) {
        m_doc = std::make_unique<CEMapDocument>();
        m_doc->Load(path);
        buildMapList();
        return;
    }
    // A reload parses into a new document and keeps what the window holds
    // when the file cannot be read.
    auto fresh = std::make_unique<CEMapDocument>();
    // Only a cleanly parsed file replaces the current one; Absent or Unreadable leaves the window
    // as it was.
    if (fresh->Load(path) != CEMapDocument::Parsed)
        return;
    // The scene id and centre are saved so the same map comes back at the same point after the
    // rebuild; 0 means no scene was shown.
    const int shown = m_view && m_view->currentScene() ? m_view->currentScene()->id() : 0;
    const QPoint centre = m_view ? m_view->currentCenter() : QPoint();
    // The view lets go of the old document's elements before it is freed.
    if (m_view)
        m_view->setMapInfo(nullptr, nullptr);
    // Cleared before the move below frees the old document, so no stale pointer into it remains.
    m_mapInfo = nullptr;
    m_doc = std::move(fresh);
    buildMapList();
    if (m_view && shown > 0)
        m_view->switchMapScene(shown, QPointF(centre));
}

void CEMapDlg::buildMapList()
{
    // The first call creates the view, adds it to the map layout and to this filter, and connects
    // itemClicked. Later calls only hand the view the new elements, so itemClicked is connected
    // once.
    XMLElement* imgInfo = m_doc->ImgInfo();
    m_mapInfo = m_doc->MapInfo();
    if (!m_view) {
        m_view = new CMapView(false, this);
        m_ui.m_mapLayout->addWidget(m_view);
        m_view->installEventFilter(this);
        m_view->setMapInfo(m_mapInfo, imgInfo);
        connect(m_ui.m_structureTree, &QTreeWidget::itemClicked, this, &CEMapDlg::onTreeItemClicked);
    } else {
        m_view->setMapInfo(m_mapInfo, imgInfo);
    }
    m_ui.m_structureTree->clear();
    // A document without MAPINFO leaves the tree empty.
    if (!m_mapInfo)
        return;
    CDataManage* store = CDataManage::GetInstance();
    // Walks MAPINFO's child elements from the first SCENE onward. A child without an id, or whose
    // picture findPicture cannot find, gets no tree item.
    for (XMLElement* scene = m_mapInfo->FirstChildElement("SCENE"); scene; scene = scene->NextSiblingElement()) {
        if (!emap::HasAttr(scene, "id"))
            continue;
        const int id = emap::AttrInt(scene, "id");
        XMLElement* picture = m_view->findPicture(id);
        if (!picture)
            continue;
        auto* top = new QTreeWidgetItem(m_ui.m_structureTree);
        top->setText(0, emap::AttrText(picture, "name"));
        top->setData(0, RoleId, id);
        top->setData(0, RoleKind, QStringLiteral("SCENE"));
        top->setIcon(0, m_icons.value(m_mapIcon));
        // Every child element of a scene gets an item; without an id its text stays empty. Kind
        // and position are stored for onTreeItemClicked.
        for (XMLElement* child = scene->FirstChildElement(); child; child = child->NextSiblingElement()) {
            auto* entry = new QTreeWidgetItem(top);
            if (emap::HasAttr(child, "id")) {
                if (std::strcmp(child->Name(), "IDEV") == 0) {
                    const uint32_t device = emap::AttrUInt(child, "id");
                    const QString channel = emap::AttrText(child, "channel");
                    // channelType defaults to 1 when absent, and only 0 adds the AlarmChannel text
                    // to the label.
                    const uint32_t type = emap::AttrUInt(child, "channelType", 1);
                    // GetDeviceInfo is called with an int32_t, so ids above INT32_MAX are not
                    // looked up and fall through to the plain id-and-channel text.
                    const auto info = device <= uint32_t(INT32_MAX) ? store->GetDeviceInfo(int32_t(device))
                                                                     : std::optional<DEVICE_INFO>();
                    if (info) {
                        const QString name = DeviceName(*info);
                        // The channel as stored, not counted from 1.
                        entry->setText(0, SourceLabel(name, type != 0 ? QString() : Text("AlarmChannel"), channel));
                        entry->setIcon(0, m_icons.value(m_cameraIcon));
                    } else {
                        // An unknown device is labelled with its numeric id and channel and gets
                        // no icon.
                        entry->setText(0, ChannelKey(QString::number(device), channel));
                    }
                } else if (std::strcmp(child->Name(), "IIMG") == 0) {
                    const int target = emap::AttrInt(child, "id");
                    if (XMLElement* found = m_view->findPicture(target)) {
                        entry->setText(0, emap::AttrText(found, "name"));
                        // A linked picture keeps its id, but clicking it still shows the parent
                        // scene and centres on the link's position.
                        entry->setData(0, RoleId, target);
                        entry->setIcon(0, m_icons.value(m_mapIcon));
                    } else {
                        entry->setText(0, QString::number(target));
                    }
                }
            }
            entry->setData(0, RoleKind, QString::fromUtf8(child->Name()));
            entry->setData(0, RolePosX, emap::AttrText(child, "posx"));
            entry->setData(0, RolePosY, emap::AttrText(child, "posy"));
        }
    }
}

void CEMapDlg::onTreeItemClicked(QTreeWidgetItem* item)
{
    if (!item || !m_view)
        return;
    // A scene item switches the map. A child item switches to its parent's map and then centres on
    // the stored posx and posy.
    if (item->data(0, RoleKind).toString() == QLatin1String("SCENE")) {
        m_view->showMap(item->data(0, RoleId).toInt());
        return;
    }
    QTreeWidgetItem* parent = item->parent();
    if (!parent)
        return;
    m_view->showMap(parent->data(0, RoleId).toInt());
    // Positions were stored as text and are parsed again with ReadInt, so a missing or non-numeric
    // value centres on 0.
    m_view->centerOnPoint(qreal(emap::ReadInt(item->data(0, RolePosX).toString().toUtf8().constData())),
                          qreal(emap::ReadInt(item->data(0, RolePosY).toString().toUtf8().constData())));
}

void CEMapDlg::on_Minibtn_clicked()
{
    showMinimized();
}

void CEMapDlg::on_maxBtn_clicked(bool checked)
{
    if (checked) {
        // The normal geometry is saved before maximising so that unchecking can restore it. The
        // window then fills the available area of its own screen, or of the primary screen when it
        // has none.
        m_normalGeometry = geometry();
        if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            setGeometry(s->availableGeometry());
    } else {
        setGeometry(m_normalGeometry);
    }
}

void CEMapDlg::on_closeBtn_clicked()
{
    // Only hides the window; it keeps its document and view for the next show.
    hide();
}

bool CEMapDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The toggle is a free child of the dialog. On each view resize it is moved to the left
        // edge of the map area, 1 px above its bottom, and raised over the view.
        if (watched == m_view && m_listToggle) {
            const QRect area = m_ui.m_mapWidget->geometry();
            m_listToggle->move(area.x(), area.y() + area.height() - m_listToggle->height() - 1);
            m_listToggle->raise();
        } else if (watched == m_ui.m_topWidget) {
            m_ui.sysButton->move(m_ui.m_topWidget->width() - m_ui.sysButton->width() - 1, 0);
        }
    }
    // Events are passed on and never consumed here.
    return QDialog::eventFilter(watched, event);
}
