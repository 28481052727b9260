/*
 * Registers the playback tab's page factory and gives the bus dispatcher three entry points into
 * the playback dialog. The factory installs the controller calls used by the window-display
 * dialog, builds the playback dialog and wires it to the main widget. Each entry point fetches the
 * dialog through CPlayBackDlg::Instance(), returns false and does nothing while that is null, and
 * otherwise forwards its arguments and returns true.
 */
#include "mainwindow/playbackentry.h"

#include "logic/playbackhandle.h"
#include "mainwindow/mainwidget.h"
#include "playback/svacwndset.h"
#include "playback/playbackdlg.h"

void InstallPlaybackPage(MAINWIDGET_SERVICES& services)
{
    services.pageFactories[CMainWidget::PagePlayback] = [](QWidget* parent) -> QWidget* {
        // The window-display dialog of a playback window applies what it
        // stores (show type, decode password) through the controller.
        CSVACWndSet::PlaybackCalls calls;
        calls.isSyncPlay = [] { return CPlayBackHandle::GetInstance()->IsSyncPlay(); };
        calls.applySvacSetting = [](int window, int showType) {
            CPlayBackHandle::GetInstance()->ApplySvacSetting(window, showType);
        };
        // These calls are installed again on every run of the factory, before the dialog is built.
        CSVACWndSet::SetPlaybackCalls(std::move(calls));
        auto* dlg = new CPlayBackDlg(parent);
        // qobject_cast gives null for any other parent, so the dialog is then returned with none
        // of these connections.
        if (auto* main = qobject_cast<CMainWidget*>(parent)) {
            QObject::connect(main, &CMainWidget::sig_insertDeviceToPlaybackDlg, dlg, &CPlayBackDlg::slot_InsertDev);
            QObject::connect(main, &CMainWidget::sig_delDeviceFromPlaybackDlg, dlg, &CPlayBackDlg::slot_DelDev);
            QObject::connect(main, &CMainWidget::sig_UpdateDevice, dlg, &CPlayBackDlg::slot_UpDateDevice);
            QObject::connect(dlg, &CPlayBackDlg::sig_changeMainPage, main, &CMainWidget::slot_ChangePage);
        }
        return dlg;
    };
}

bool PlaybackDlgBusReply(const CMD_MSG& request, const CMD_MSG& reply)
{
    CPlayBackDlg* dlg = CPlayBackDlg::Instance();
    if (!dlg)
        return false;
    dlg->OnBusReply(&request, &reply);
    return true;
}

bool PlaybackDlgBusNotify(const CMD_MSG& msg)
{
    CPlayBackDlg* dlg = CPlayBackDlg::Instance();
    if (!dlg)
        return false;
    dlg->OnBusNotify(&msg);
    return true;
}

bool PlaybackDlgSetWndMessage(int window, const QString& text)
{
    CPlayBackDlg* dlg = CPlayBackDlg::Instance();
    if (!dlg)
        return false;
    dlg->EmitSetWndMessage(window, text);
    return true;
}
