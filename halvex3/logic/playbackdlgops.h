// What the playback controller asks of the playback dialog: three entry
// points that only hand data over to the dialog's widgets.
//
// The logic layer never includes the dialog; the dialog (or a test)
// implements this interface and installs itself with
// CPlayBackHandle::SetPlayBackDlg. Threads: called on the GUI thread, and on
// the dispatcher thread for reply handling; an implementation only emits
// queued signals and touches no widget in the call itself.
#pragma once

#include <QString>

#include <cstdint>

class CPlayBackDlgOps {
public:
    virtual ~CPlayBackDlgOps() = default;

    // Updates the download-list row of the play id: status 0 waiting,
    // 1 downloading, 4 failed (pbbus::DOWNLOAD_STATUS), or a progress value of
    // notification 7, with the text to show.
    virtual void EmitFlushDownLoadStatus(int32_t playId, int status, const QString& text) = 0;
    // Resets the tool buttons of playback window 0-3; other values do nothing.
    virtual void EmitResetWndBtnStatus(int window) = 0;
    // Shows the text in playback window 0-3 while it plays, else clears it.
    virtual void EmitSetWndMessage(int window, const QString& text) = 0;
};
