/*
 * Builds the e-map editor page and keeps it in step with one CEMapDocument. load() parses
 * map.info, fills the picture list from IMGINFO and creates the editing CMapView once, handing it
 * the MAPINFO and IMGINFO sections. List entries and the view hold raw element pointers into the
 * document, so every teardown (destructor, recover) removes the view and clears the list before
 * the document goes. Adding a picture raises the picture counter and mirrors it into GlobalID.
 * Edits set m_changed, which save() clears only after a successful write, a viewer reload signal
 * and an operation notice.
 */
#include "emap/emapeditpage.h"

#include "base/translatedbox.h"
#include "data/devicetreemodel.h"
#include "emap/editmapsources.h"
#include "emap/emapdlg.h"
#include "emap/emapdocument.h"
#include "emap/emapservices.h"
#include "emap/listwidgetwithdrag.h"
#include "emap/maplabelitem.h"
#include "emap/mapscene.h"
#include "emap/mapview.h"
#include "emap/mylistwidgetitem.h"
#include "logic/busmsg.h"
#include "logic/operationnotice.h"
#include "base/widgets/myfiltertreeview.h"

#include <QCursor>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cstring>

using tinyxml2::XMLElement;

namespace {

// Gradient and border shared by the title, preview and button strips; each strip scopes it with
// its own object-name selector so child widgets do not inherit it.
constexpr const char* kStripStyle =
    "background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f6f6f6, stop:1 #dedede);"
    "border:1px solid #c4c4c4;";
constexpr const char* kBottomButtonStyle =
    "QToolButton{color:white;border:0px;background-image:url(:/resources/buttons/button1_normal.png);}"
    "QToolButton:hover{background-image:url(:/resources/buttons/button1_hover.png);}"
    "QToolButton:pressed{background-image:url(:/resources/buttons/button1_press.png);}";

// A fixed 100x24 button with the shared image style; the caller adds it to a layout, and the
// constructor sets its translated text.
QToolButton* BottomButton(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(100, 24);
    b->setStyleSheet(QLatin1String(kBottomButtonStyle));
    return b;
}

// Size at which pictures are decoded and shown in the list; the entry size hint of 130x110 leaves
// room for the name under the icon.
const QSize kIconSize(130, 90);

} // namespace

// Row 0 holds the map column (title strip, with the view appended to mapviewLayout by load()) and
// the device tree; rows 1 to 3 span the width with the preview strip, the picture list and the
// button strip.
void Ui_CEMapEditPage::setupUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("CEMapEditPage"));
    page->resize(741, 510);
    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("widget"));
    mapviewLayout = new QVBoxLayout(widget);
    mapviewLayout->setObjectName(QStringLiteral("mapviewLayout"));
    mapviewLayout->setSpacing(0);
    mapviewLayout->setContentsMargins(0, 0, 0, 0);
    title = new QWidget(widget);
    title->setObjectName(QStringLiteral("title"));
    title->setFixedHeight(30);
    title->setStyleSheet(QStringLiteral("QWidget#title{%1}").arg(QLatin1String(kStripStyle)));
    horizontalLayout_4 = new QHBoxLayout(title);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(10);
    horizontalLayout_4->setContentsMargins(12, 0, 12, 0);
    label_3 = new QLabel(title);
    label_3->setObjectName(QStringLiteral("label_3"));
    horizontalLayout_4->addWidget(label_3);
    m_leMapName = new QLineEdit(title);
    m_leMapName->setObjectName(QStringLiteral("m_leMapName"));
    // Display only: openMap() writes the name of the open map here.
    m_leMapName->setEnabled(false);
    m_leMapName->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalLayout_4->addWidget(m_leMapName);
    label_4 = new QLabel(title);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_4->addWidget(label_4);
    mapviewLayout->addWidget(title);
    gridLayout->addWidget(widget, 0, 0);

    m_deviceTreeView = new CMyFilterTreeView(page);
    m_deviceTreeView->setObjectName(QStringLiteral("m_deviceTreeView"));
    m_deviceTreeView->setMaximumWidth(180);
    m_deviceTreeView->setDragEnabled(true);
    // The tree is only a drag source; load() registers it with the view as a drop source.
    m_deviceTreeView->setDragDropMode(QAbstractItemView::DragOnly);
    gridLayout->addWidget(m_deviceTreeView, 0, 1);

    mid = new QWidget(page);
    mid->setObjectName(QStringLiteral("mid"));
    mid->setStyleSheet(QStringLiteral("QWidget#mid{%1}").arg(QLatin1String(kStripStyle)));
    horizontalLayout = new QHBoxLayout(mid);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(mid);
    label->setObjectName(QStringLiteral("label"));
    QFont bold = label->font();
    bold.setPointSize(10);
    bold.setBold(true);
    label->setFont(bold);
    horizontalLayout->addWidget(label);
    label_2 = new QLabel(mid);
    label_2->setObjectName(QStringLiteral("label_2"));
    QFont small = label_2->font();
    small.setPointSize(9);
    label_2->setFont(small);
    horizontalLayout->addWidget(label_2);
    newMapSource = new QToolButton(mid);
    newMapSource->setObjectName(QStringLiteral("newMapSource"));
    newMapSource->setFixedSize(76, 20);
    newMapSource->setStyleSheet(
        QStringLiteral("QToolButton{border:0px;background-image:url(:/resources/buttons/button_gray.png);}"
                       "QToolButton:hover{color:white;background-image:url(:/resources/buttons/button2_hover.png);}"
                       "QToolButton:pressed{color:white;background-image:url(:/resources/buttons/button2_press.png);}"
                       "QToolButton:disabled{color:white;background-image:url(:/resources/buttons/"
                       "button2_disable.png);}"));
    horizontalLayout->addWidget(newMapSource);
    gridLayout->addWidget(mid, 1, 0, 1, 3);

    mapSourceList = new CListWidgetWithDrag(page);
    mapSourceList->setObjectName(QStringLiteral("mapSourceList"));
    mapSourceList->setFixedHeight(140);
    mapSourceList->setStyleSheet(QStringLiteral("QListWidget{border:0px;}"));
    mapSourceList->setViewMode(QListView::IconMode);
    mapSourceList->setIconSize(kIconSize);
    mapSourceList->setMovement(QListView::Static);
    mapSourceList->setWrapping(false);
    mapSourceList->setResizeMode(QListView::Adjust);
    mapSourceList->setSpacing(12);
    mapSourceList->setDragEnabled(false);
    gridLayout->addWidget(mapSourceList, 2, 0, 1, 3);

    bottom = new QWidget(page);
    bottom->setObjectName(QStringLiteral("bottom"));
    bottom->setMinimumHeight(35);
    bottom->setStyleSheet(QStringLiteral("QWidget#bottom{%1}").arg(QLatin1String(kStripStyle)));
    horizontalLayout_3 = new QHBoxLayout(bottom);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(6);
    horizontalLayout_3->setContentsMargins(9, 0, 9, 0);
    // The expanding spacer pushes the four buttons to the right edge.
    horizontalLayout_3->addItem(new QSpacerItem(396, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    saveBtn = BottomButton(bottom, "saveBtn");
    clearBtn = BottomButton(bottom, "clearBtn");
    backBtn = BottomButton(bottom, "backBtn");
    cancelBtn = BottomButton(bottom, "cancelBtn");
    for (QToolButton* b : {saveBtn, clearBtn, backBtn, cancelBtn})
        horizontalLayout_3->addWidget(b);
    gridLayout->addWidget(bottom, 3, 0, 1, 3);
}

CEMapEditPage::CEMapEditPage(QWidget* parent)
    : QWidget(parent)
{
    // Set before load() so this default, equal to the skeleton's GlobalID id, stays when GlobalID
    // carries no id attribute.
    m_counter = 10000;
    m_ui.setupUi(this);
    m_ui.cancelBtn->hide();
    load();
    m_ui.label_3->setText(Text("Emap.Name"));
    m_ui.label_4->clear();
    m_ui.label->setText(Text("Emap.Preview"));
    m_ui.label_2->setText(Text("Emap.Please drag the picture to emap for adding hot point"));
    m_ui.newMapSource->setText(Text("Emap.Add picture"));
    m_ui.saveBtn->setText(Text("Emap.Save"));
    m_ui.clearBtn->setText(Text("Emap.Clear"));
    m_ui.backBtn->setText(Text("Emap.Recover"));
    m_ui.cancelBtn->setText(Text("Emap.Cancel"));
    m_ctrl = false;
    m_changed = false;
    // Wires the on_<objectName>_<signal> slots to the children named in setupUi, so it must run
    // after setupUi and breaks silently if an object name changes.
    QMetaObject::connectSlotsByName(this);
    connect(m_ui.mapSourceList, &CListWidgetWithDrag::itemRclicked, this, &CEMapEditPage::listItemRclicked);
    // Only a viewer registered beforehand (CreateEMapViewer) is told to reload after a save; a
    // page built earlier never connects.
    if (CEMapDlg* viewer = CEMapDlg::MainViewer())
        connect(this, &CEMapEditPage::sig_updateMap, viewer, &CEMapDlg::onUpdateMap);
}

// m_doc is a member and is released only after this body returns, by which time nothing points
// into it.
CEMapEditPage::~CEMapEditPage()
{
    // Maps and list entries point into the document: they go first.
    delete m_view;
    m_view = nullptr;
    m_ui.mapSourceList->clear();
}

// Rebuilds the list, the device model and the document from disk; also used by the recover button
// after the old view and document are gone.
void CEMapEditPage::load()
{
    m_ui.mapSourceList->clear();
    // The tree switches to the new model before m_deviceModel frees the previous one, so the tree
    // never refers to a destroyed model.
    auto model = std::make_unique<CMyDeviceListModeModel>(ListMode(LM_ENCODER | LM_DECODER | LM_CHANNEL | LM_ALARMIN));
    m_ui.m_deviceTreeView->setModel(model.get());
    m_deviceModel = std::move(model);

    m_doc = std::make_unique<CEMapDocument>();
    // The load result is not checked: a missing or unparsable file leaves the skeleton, but a
    // parsed file may lack any section, so the three section pointers may be null.
    m_doc->Load(emap::MapInfoPath());
    m_imgInfo = m_doc->ImgInfo();
    for (XMLElement* img = m_imgInfo ? m_imgInfo->FirstChildElement("IMG") : nullptr; img;
         img = img->NextSiblingElement()) {
        const QImage icon = emap::LoadMapImage(emap::AttrText(img, "image"), kIconSize);
        // A picture that cannot be loaded gets no list entry but stays in the document and is
        // written back on save.
        if (icon.isNull())
            continue;
        addListEntry(img, icon, emap::AttrText(img, "name"), emap::AttrText(img, "desc"));
    }
    m_globalId = m_doc->GlobalId();
    // AttrInt would return 0 for a missing attribute, so the check keeps the counter's current
    // value instead.
    if (emap::HasAttr(m_globalId, "id"))
        m_counter = emap::AttrInt(m_globalId, "id");
    m_mapInfo = m_doc->MapInfo();
    // After on_backBtn_clicked deletes the view, m_view is null, so a new view is made for the new
    // document's sections.
    if (!m_view) {
        m_view = new CMapView(true, this);
        m_view->setMapInfo(m_mapInfo, m_imgInfo);
        m_ui.mapviewLayout->addWidget(m_view);
        m_view->setDropSources(m_ui.m_deviceTreeView, m_ui.mapSourceList);
        // qOverload selects the void* overload of itemClicked.
        connect(m_view, qOverload<void*>(&CMapView::itemClicked), this, &CEMapEditPage::mapItemClicked);
        connect(m_view, &CMapView::mapChanged, this, &CEMapEditPage::onMapChanged);
    }
}

// The entry keeps the IMG element pointer; activation and removal read the picture back through
// it.
void CEMapEditPage::addListEntry(XMLElement* picture, const QImage& icon, const QString& name, const QString& desc)
{
    const QPixmap pixmap =
        QPixmap::fromImage(icon.scaled(kIconSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    auto* entry = new CMyListWidgetItem(QIcon(pixmap), name);
    entry->setElement(picture);
    entry->setToolTip(desc);
    entry->setSizeHint(QSize(130, 110));
    m_ui.mapSourceList->addItem(entry);
}

void CEMapEditPage::on_newMapSource_clicked()
{
    CEditMapSources dialog(this);
    if (emap::ExecDialog(&dialog) != QDialog::Accepted)
        return;
    // The counter is raised before use, so at INT_MAX the next id would overflow; the user is told
    // and nothing changes.
    if (m_counter == INT_MAX) {
        halvex3::Warn(this, Text("System.Prompt"), Text("Tip.No picture identifier is left!"));
        return;
    }
    // Records whether IMGINFO existed before EnsureSection may create it.
    const bool hadPictures = m_imgInfo != nullptr;
    m_imgInfo = m_doc->EnsureSection("IMGINFO");
    m_globalId = m_doc->EnsureSection("GlobalID");
    // EnsureSection returns null only when the document has no root.
    if (!m_imgInfo || !m_globalId)
        return;
    // The view looks pictures up in IMGINFO; a section made just now is
    // handed to it (it held no map then).
    if (!hadPictures)
        m_view->setMapInfo(m_mapInfo, m_imgInfo);
    XMLElement* img = m_doc->Doc()->NewElement("IMG");
    // GlobalID stores the last id handed out: with the counter at 10000 the new picture gets 10001
    // and GlobalID id becomes 10001, so after a reload the next picture takes 10002.
    ++m_counter;
    emap::SetAttrInt(img, "id", m_counter);
    img->SetAttribute("name", dialog.pictureName().toUtf8().constData());
    img->SetAttribute("image", dialog.pictureFile().toUtf8().constData());
    img->SetAttribute("desc", dialog.description().toUtf8().constData());
    m_imgInfo->InsertEndChild(img);
    emap::SetAttrInt(m_globalId, "id", m_counter);
    const QImage icon = emap::LoadMapImage(dialog.pictureFile(), kIconSize);
    if (icon.isNull())
        return;
    addListEntry(img, icon, dialog.pictureName(), dialog.description());
    m_changed = true;
}

// Only pictures with an id open; a new SCENE element carrying that id is created in the document
// but not inserted here, and is handed to the view's switchMapScene.
void CEMapEditPage::openMap(XMLElement* picture, const char* missingKey)
{
    if (!picture || !emap::HasAttr(picture, "id"))
        return;
    // A parsed file may lack MAPINFO; it is created on the first open and given to the view
    // together with the current IMGINFO.
    if (!m_mapInfo) {
        m_mapInfo = m_doc->EnsureSection("MAPINFO");
        m_view->setMapInfo(m_mapInfo, m_imgInfo);
    }
    XMLElement* scene = m_doc->Doc()->NewElement("SCENE");
    emap::SetAttrInt(scene, "id", emap::AttrInt(picture, "id"));
    m_view->switchMapScene(scene);
    const QString name = emap::AttrText(picture, "name");
    m_ui.m_leMapName->setText(name.isEmpty() ? Text(missingKey) : name);
}

void CEMapEditPage::switchMapScene(XMLElement* picture)
{
    openMap(picture, "get map's name failed!");
}

void CEMapEditPage::on_mapSourceList_itemActivated(QListWidgetItem* item)
{
    if (auto* entry = dynamic_cast<CMyListWidgetItem*>(item))
        switchMapScene(entry->element());
}

// Acts only while Control is held (m_ctrl) and only on IIMG hot points, links to another picture,
// that have an id.
void CEMapEditPage::mapItemClicked(void* item)
{
    if (!m_ctrl || !item)
        return;
    // The address comes from the page's own view: one of its hot points.
    auto* label = static_cast<CMapLabelItem*>(item);
    XMLElement* element = label->element();
    if (!element || std::strcmp(element->Name(), "IIMG") != 0 || !emap::HasAttr(element, "id"))
        return;
    // The click is still being delivered to the hot point; the map is
    // switched (or the hot point removed) once it is over.
    const int target = emap::AttrInt(element, "id");
    // If the hot point is destroyed before the queued call runs, the guard yields null and
    // followLink will not try to remove it.
    QPointer<QObject> guard(label);
    QMetaObject::invokeMethod(this, [this, target, guard] { followLink(target, guard.data()); }, Qt::QueuedConnection);
}

// A target found among the pictures is opened. Otherwise, if the hot point still exists and the
// user agrees, it is taken off the current scene.
void CEMapEditPage::followLink(int target, QObject* item)
{
    if (!m_view)
        return;
    if (XMLElement* picture = m_view->findPicture(target)) {
        openMap(picture, "Emap.Get map's name failed!");
        return;
    }
    auto* label = qobject_cast<CMapLabelItem*>(item);
    if (!label)
        return;
    if (!halvex3::Ask(this, Text("System.Prompt"), Text("Tip.Map source error!")))
        return;
    // The box may have let the map change meanwhile.
    CMapScene* scene = m_view->currentScene();
    // Removal happens only when the label still belongs to the scene shown now.
    if (scene && label->scene() == scene)
        scene->removeItem(static_cast<QGraphicsItem*>(label));
}

void CEMapEditPage::onMapChanged()
{
    m_changed = true;
}

// The menu's action calls removeMapSource, which works on the list's current item.
void CEMapEditPage::listItemRclicked(CMyListWidgetItem* item)
{
    if (!item)
        return;
    QMenu menu(m_ui.mapSourceList);
    QAction* remove = menu.addAction(Text("remove it"));
    if (emap::ExecMenu(&menu, QCursor::pos()) == remove)
        removeMapSource();
}

// The view drops the map of the picture's id first, then the IMG element is freed, then the list
// entry that pointed to it is deleted.
void CEMapEditPage::removeMapSource()
{
    auto* entry = dynamic_cast<CMyListWidgetItem*>(m_ui.mapSourceList->currentItem());
    if (!entry)
        return;
    XMLElement* img = entry->element();
    if (img) {
        if (emap::HasAttr(img, "id"))
            m_view->removeMap(emap::AttrInt(img, "id"));
        // DeleteChild frees the element and its subtree; the pointer is invalid afterwards.
        if (tinyxml2::XMLNode* parent = img->Parent())
            parent->DeleteChild(img);
        else
            img->GetDocument()->DeleteNode(img);
    }
    delete entry;
}

bool CEMapEditPage::save()
{
    if (!m_doc)
        return false;
    QString keptAs;
    const bool saved = m_doc->Save(&keptAs);
    // Shown before the failure check, so the user learns where the unreadable file was kept even
    // when the save itself fails.
    if (!keptAs.isEmpty())
        halvex3::Warn(this, Text("System.Prompt"),
                      Text("Tip.The unreadable map file was kept as %1").arg(keptAs));
    if (!saved) {
        halvex3::Warn(this, Text("System.Prompt"), Text("Tip.Save emap configure failed!"));
        return false;
    }
    // Only a successful write reloads the viewer, clears the changed flag and logs the operation.
    emit sig_updateMap();
    m_changed = false;
    postSaveRecord();
    return true;
}

// Stamps the notice with emap::Now() in seconds since the epoch and posts it through
// emap::PostGuiMessage, both replaceable through the e-map services.
void CEMapEditPage::postSaveRecord()
{
    CMD_MSG record = MakeCmdMsg(NTF_ALARM_TEXT, MSG_NOTIFY);
    halvex3::FillOperationNotice(&record, Text("Tip.Edit emap configure!"), emap::Now().toSecsSinceEpoch());
    emap::PostGuiMessage(record);
}

void CEMapEditPage::on_saveBtn_clicked()
{
    save();
}

// Empties only the scene shown; with no open map nothing happens and the changed flag is
// untouched.
void CEMapEditPage::on_clearBtn_clicked()
{
    if (CMapScene* scene = m_view ? m_view->currentScene() : nullptr) {
        scene->removeAll();
        m_changed = true;
    }
}

// Discards unsaved edits by reloading map.info from disk and reopening the map that was shown; it
// needs an open map.
void CEMapEditPage::on_backBtn_clicked()
{
    CMapScene* scene = m_view ? m_view->currentScene() : nullptr;
    if (!scene)
        return;
    const int shown = scene->id();
    // View (with its maps) first, then the document they point into.
    delete m_view;
    m_view = nullptr;
    m_ui.mapSourceList->clear();
    // Frees the old document after the view and list that pointed into it are gone; load() then
    // creates a fresh one.
    m_doc.reset();
    load();
    // Uses the new view that load() created, since the old one was deleted above.
    m_view->showMap(shown);
    m_changed = false;
}

void CEMapEditPage::on_cancelBtn_clicked() {}

void CEMapEditPage::onShowWaringMesaage()
{
    if (m_changed &&
        halvex3::Ask(this, Text("System.Prompt"),
                     Text("Tip.The map setting has changed,do you want to save now?")))
        save();
    // Cleared whether the user saves, declines or the save fails, so the question is asked once
    // per change.
    m_changed = false;
}

void CEMapEditPage::keyPressEvent(QKeyEvent* event)
{
    // mapItemClicked follows links only while this flag is set.
    if (event->key() == Qt::Key_Control)
        m_ctrl = true;
    QWidget::keyPressEvent(event);
}

void CEMapEditPage::keyReleaseEvent(QKeyEvent* event)
{
    // Any key release clears the flag, including another key released while Control is still held.
    m_ctrl = false;
    QWidget::keyReleaseEvent(event);
}
