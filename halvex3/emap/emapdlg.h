// The operator's e-map window: a frameless dialog with the list of maps and
// hot points on the left and a CMapView (viewing mode) on the right. It reads
// the user's map.info, reloads it when the editor saved, and is the entry
// through which linked alarms reach the map (from the dispatcher thread, by
// a queued signal). Closing hides it; it lives as long as the main window.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QRect>

#include <memory>

#include <tinyxml2.h>

class CEMapDocument;
class CMapView;
class CTopMoveWiget;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class Ui_CEMapDlg {
public:
    QGridLayout* gridLayout_2 = nullptr;
    QWidget* topWiget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* logoV = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QWidget* TextLogoWidget = nullptr;
    CTopMoveWiget* m_topWidget = nullptr;
    QWidget* sysButton = nullptr;
    QToolButton* Minibtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* closeBtn = nullptr;
    QWidget* tabWidget_2 = nullptr;
    QHBoxLayout* horizontalLayout_12 = nullptr;
    QTreeWidget* m_structureTree = nullptr;
    QWidget* m_mapWidget = nullptr;
    QHBoxLayout* m_mapLayout = nullptr;
    QWidget* statusBar = nullptr;

    void setupUi(QDialog* dialog);
};

class CEMapDlg : public QDialog {
    Q_OBJECT
public:
    // Roles of the map list's items (column 0).
    enum ListRole { RoleKind = 33, RoleId = 34, RolePosX = 35, RolePosY = 36 };

    explicit CEMapDlg(QWidget* parent = nullptr);
    ~CEMapDlg() override;

    // Any thread: only emit sig_emapAlarm, which reaches the view queued.
    void EmitEmapAlarm(quint32 device, int channel, int alarmClass, int state);
    void EmitEmapDeviceAlarm(quint32 device);

    // The viewer of the main window, which the editor pages tell to reload
    // (null when there is none).
    static CEMapDlg* MainViewer();
    static void SetMainViewer(CEMapDlg* viewer);

    CMapView* mapView() const { return m_view; }
    const Ui_CEMapDlg& form() const { return m_ui; }
    QToolButton* listToggle() const { return m_listToggle; }
    CEMapDocument* document() const { return m_doc.get(); }

signals:
    void sig_emapAlarm(quint32 device, int channel, int alarmClass, int state);

public slots:
    void onEmapAlarm(quint32 device, int channel, int alarmClass, int state);
    void onUpdateMap();
    void onTreeItemClicked(QTreeWidgetItem* item);
    void on_Minibtn_clicked();
    void on_maxBtn_clicked(bool checked);
    void on_closeBtn_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void buildMapList();

    Ui_CEMapDlg m_ui;
    CMapView* m_view = nullptr;
    std::unique_ptr<CEMapDocument> m_doc;
    tinyxml2::XMLElement* m_mapInfo = nullptr;
    QToolButton* m_listToggle = nullptr;
    int m_mapIcon = 0;
    int m_cameraIcon = 1;
    QList<QIcon> m_icons;
    QRect m_normalGeometry;
};
