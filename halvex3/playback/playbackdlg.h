// The playback window: a frameless top-level dialog with the program's tab
// row, a page switcher on the left (player, device records, local records,
// downloads) and, in the centre, the four playback panes, the search result
// table or the download queue. It is the GUI end of the playback part of the
// bus: the main window's dispatcher hands it the replies to 402-406 and 408
// and notification 7; the playback controller reports through its Emit entry
// points.
//
// Threads: OnBusReply, OnBusNotify and the Emit entry points may be called on
// any thread. They copy what they are given and hand it to the GUI thread by
// queued calls or queued signals; everything else (the pages' search
// sequence, the panes, the controller calls) runs on the GUI thread.
#pragma once

#include "Orvo_Plugin.h"
#include "data/playbackdatamanage.h"
#include "logic/busmsg.h"
#include "logic/playbackdlgops.h"
#include "playback/playbackmetatypes.h"

#include <panegrid.h>

#include <QDialog>
#include <QMetaType>
#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <set>

class CDevRecordSearchWidget;
class CDownloadList;
class CLocalRecordSearchWidget;
class CMyToolBox;
class CSearchResultFrame;
class CTopMoveWiget;
class QButtonGroup;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QTemporaryDir;
class QToolButton;
struct DOWNLOAD_TASK;

namespace Ui {
struct CPlayBackDlg {
    QGridLayout* m_gridLayout = nullptr;
    QWidget* topWiget = nullptr;
    QWidget* TextLogoWidget = nullptr;
    CTopMoveWiget* m_topWidget = nullptr;
    QWidget* sysButton = nullptr;
    QToolButton* Minibtn = nullptr;
    QToolButton* maxBtn = nullptr;
    QToolButton* closeBtn = nullptr;
    QWidget* tabWidget_2 = nullptr;
    QToolButton* tabpage_Monitor = nullptr;
    QToolButton* tabpage_PlayBack = nullptr;
    QToolButton* tabpage_PersonnelManage = nullptr;
    QToolButton* tabpage_DevManage = nullptr;
    QToolButton* tabpage_BusinessManage = nullptr;
    QToolButton* tabpage_SystemManage = nullptr;
    QWidget* left = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* statusBar = nullptr;
    void setupUi(QDialog* form);
};
} // namespace Ui

class CPlayBackDlg : public QDialog, public CPlayBackDlgOps {
    Q_OBJECT
public:
    explicit CPlayBackDlg(QWidget* parent = nullptr);
    ~CPlayBackDlg() override;

    // The dialog while it exists (any thread); null otherwise.
    static CPlayBackDlg* Instance();

    // Window tokens of the playback records (slot + 1) and the two-window
    // partner of a window by its display setting (-1 none).
    static int WindowToken(int window);
    static int PartnerOf(int window);

    // ---- any thread ---------------------------------------------------------
    int OnBusReply(const CMD_MSG* request, const CMD_MSG* reply);
    int OnBusNotify(const CMD_MSG* msg);
    void EmitSetWndMessage(int window, const QString& text) override;
    void EmitResetWndBtnStatus(int window) override;
    void EmitFlushDownLoadStatus(int32_t handle, int state, const QString& text) override;

    // ---- GUI thread -----------------------------------------------------------
    bool AddDownloadTask(DOWNLOAD_TASK* task);
    // Downloads a device picture into a private file and opens it with the
    // desktop's viewer once it is complete and really a JPEG.
    void OpenDevicePicture(const RECORD_FILE_INFO& item);
    bool MakeFileName(int kind, int window, QString* path);
    void SetWndBtnState(int window, Btn_type_EX button, int state);
    // The GUI-thread halves of OnBusReply and OnBusNotify.
    void HandleBusReply(const CMD_MSG& request, const CMD_MSG& reply);
    void HandleBusNotify(const CMD_MSG& msg);

    const Ui::CPlayBackDlg& form() const { return *ui; }
    CPanegrid* Panegrid() const { return m_pPanegrid; }
    CSearchResultFrame* ResultFrame() const { return m_pResultFrame; }
    CDownloadList* DownloadList() const { return m_pDownloadList; }
    CDevRecordSearchWidget* DevRecordPage() const { return m_pDevRecordPage; }
    CLocalRecordSearchWidget* LocalRecordPage() const { return m_pLocalRecordPage; }
    CMyToolBox* ToolBox() const { return m_pToolBox; }
    QWidget* CurrentPage() const { return m_pCurPage; }

signals:
    void sig_wndPose(int window, int value);
    void sig_Messagebox(QString title, QString text);
    void sig_ShowDevRecords(QH_Record_Result_Info info);
    void sig_ResetWndBtnStatus(int window);
    void sig_SetSpeedInfo(int window, int speed);
    void sig_SetWndMessage(int window, QString text);
    void sig_FlushDownLoadStatus(ulong handle, int state, QString text);
    void sig_changeMainPage(int page);

public slots:
    void slot_SetWndPose(int window, int value);
    void slot_Messagebox(QString title, QString text);
    void slot_ResetWndBtnStatus(int window);
    void slot_SetSpeedInfo(int window, int speed);
    void slot_SetWndMessage(int window, QString text);
    void slot_FlushDownLoadStatus(ulong handle, int state, QString text);
    void slot_switPage(int item);
    void slot_btnClicked(int id);
    void slot_onPlay();
    void slot_onDown();
    void slot_InsertDev(long devId, int target);
    void slot_DelDev(long devId, int target);
    void slot_UpDateDevice(long devId);
    void slot_onActiveWnd(int window);
    void slot_SliderMoved(int window, int value);
    void slot_BtnClicked(int window, Btn_type_EX button);
    void slot_configure();
    void on_Minibtn_clicked();
    void on_maxBtn_clicked(bool checked);
    void on_closeBtn_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HandleQueryReply(const CMD_MSG& request, const CMD_MSG& reply);
    void OpenLocalFile(int window);
    void PictureStopped(int32_t playId);

    Ui::CPlayBackDlg* ui = nullptr;
    CDevRecordSearchWidget* m_pDevRecordPage = nullptr;
    CLocalRecordSearchWidget* m_pLocalRecordPage = nullptr;
    CPanegrid* m_pPanegrid = nullptr;
    CSearchResultFrame* m_pResultFrame = nullptr;
    CDownloadList* m_pDownloadList = nullptr;
    QRect m_rcNormal;
    QButtonGroup* m_pTabGroup = nullptr;
    CMyToolBox* m_pToolBox = nullptr;
    QWidget* m_pCurPage = nullptr;

    // Picture downloads started here (not items of the queue): play id →
    // target file and whether the download reached its end.
    struct PictureDownload {
        QString path;
        bool complete = false;
    };
    std::map<int32_t, PictureDownload> m_pictures;
    std::unique_ptr<QTemporaryDir> m_pictureDir;
    int m_pictureSeq = 0;
    // Windows whose pane shows a playback error until their next playback.
    std::set<int> m_errorWindows;
};
