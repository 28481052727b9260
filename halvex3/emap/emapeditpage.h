// The page on which a user lays out the e-maps: pictures are added as map
// sources, opened as maps, cameras and alarm inputs are dragged from a device
// tree onto the map shown, other pictures are dragged on as links, and the
// whole document is saved to map.info. The page owns its document and an
// editing CMapView; a successful save makes the viewer window reload.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include <tinyxml2.h>

class CEMapDocument;
class CListWidgetWithDrag;
class CMapView;
class CMyDeviceListModeModel;
class CMyFilterTreeView;
class CMyListWidgetItem;
class QGridLayout;
class QHBoxLayout;
class QImage;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QToolButton;
class QVBoxLayout;

class Ui_CEMapEditPage {
public:
    QGridLayout* gridLayout = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* mapviewLayout = nullptr;
    QWidget* title = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* m_leMapName = nullptr;
    QLabel* label_4 = nullptr;
    CMyFilterTreeView* m_deviceTreeView = nullptr;
    QWidget* mid = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QToolButton* newMapSource = nullptr;
    CListWidgetWithDrag* mapSourceList = nullptr;
    QWidget* bottom = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QToolButton* saveBtn = nullptr;
    QToolButton* clearBtn = nullptr;
    QToolButton* backBtn = nullptr;
    QToolButton* cancelBtn = nullptr;

    void setupUi(QWidget* page);
};

class CEMapEditPage : public QWidget {
    Q_OBJECT
public:
    explicit CEMapEditPage(QWidget* parent = nullptr);
    ~CEMapEditPage() override;

    const Ui_CEMapEditPage& form() const { return m_ui; }
    CMapView* mapView() const { return m_view; }
    CEMapDocument* document() const { return m_doc.get(); }
    bool isChanged() const { return m_changed; }
    bool isControlHeld() const { return m_ctrl; }
    int pictureCounter() const { return m_counter; }

signals:
    void sig_updateMap();

public slots:
    void onShowWaringMesaage();
    void on_newMapSource_clicked();
    void on_saveBtn_clicked();
    void on_clearBtn_clicked();
    void on_backBtn_clicked();
    void on_cancelBtn_clicked();
    void on_mapSourceList_itemActivated(QListWidgetItem* item);
    void mapItemClicked(void* item);
    void onMapChanged();
    void listItemRclicked(CMyListWidgetItem* item);
    void switchMapScene(tinyxml2::XMLElement* picture);
    void removeMapSource();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void load();
    void addListEntry(tinyxml2::XMLElement* picture, const QImage& icon, const QString& name, const QString& desc);
    // Opens the map of a picture; its name, or the text of `missingKey`.
    void openMap(tinyxml2::XMLElement* picture, const char* missingKey);
    void followLink(int target, QObject* item);
    bool save();
    void postSaveRecord();

    Ui_CEMapEditPage m_ui;
    CMapView* m_view = nullptr;
    std::unique_ptr<CEMapDocument> m_doc;
    tinyxml2::XMLElement* m_imgInfo = nullptr;
    tinyxml2::XMLElement* m_globalId = nullptr;
    tinyxml2::XMLElement* m_mapInfo = nullptr;
    bool m_ctrl = false;
    int m_counter = 10000;
    bool m_changed = false;
    std::unique_ptr<CMyDeviceListModeModel> m_deviceModel;
};
