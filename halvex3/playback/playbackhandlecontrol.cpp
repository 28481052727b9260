/*
 * Adapts the pages' CPlaybackControl interface to the CPlayBackHandle singleton: each override
 * fetches the handle and passes its arguments and result through unchanged, and ProgramControl
 * hands out one shared adapter. Only SetPlayBackDlg differs, choosing how it looks the handle up
 * by whether a dialog is being attached or detached.
 */
#include "playback/playbackhandlecontrol.h"

#include "logic/playbackhandle.h"
#include "playback/playbackdlg.h"

namespace {

class CPlaybackHandleControl : public CPlaybackControl {
public:
    // Attaching (a non-null dlg) goes through GetInstance; detaching goes through ExistingInstance
    // and does nothing when that yields null.
    void SetPlayBackDlg(CPlayBackDlg* dlg) override
    {
        // A dialog going away after the main window released the controller
        // has nothing to detach from.
        if (CPlayBackHandle* h = dlg ? H() : CPlayBackHandle::ExistingInstance())
            h->SetPlayBackDlg(dlg);
    }
    bool IsSyncPlay() const override { return H()->IsSyncPlay(); }
    bool PlayByFile(PLAYBACK_FILE_INFO* info) override { return H()->PlayByFile(info); }
    // The list is passed by non-const reference, so the caller sees any change the handle makes to
    // it.
    void PlayByTimeList(std::vector<PLAYBACK_TIME_INFO>& list) override { H()->PlayByTimeList(list); }
    bool PlayLocalFile(const PLAYBACK_FILE_INFO& info, bool newPlayId) override
    {
        return H()->PlayLocalFile(info, newPlayId);
    }
    bool DownloadByFile(PLAYBACK_FILE_INFO* info, const QString& path) override
    {
        return H()->DownloadByFile(info, path);
    }
    bool DownloadByTime(PLAYBACK_TIME_INFO* info, const QString& path) override
    {
        return H()->DownloadByTime(info, path);
    }
    bool StopDownloadByFile(int32_t handle) override { return H()->StopDownloadByFile(handle); }
    bool StopDownloadByTime(int32_t handle) override { return H()->StopDownloadByTime(handle); }
    bool StopPlayByFile(int32_t playId, bool stop, int index) override
    {
        return H()->StopPlayByFile(playId, stop, index);
    }
    bool StopPlayByTime(int32_t playId) override { return H()->StopPlayByTime(playId); }
    void StopWindow(int window) override { H()->StopWindow(window); }
    void StopAll() override { H()->StopAll(); }
    bool Pause(int window) override { return H()->Pause(window); }
    bool Seek(int window, int perMille) override { return H()->Seek(window, perMille); }
    bool Fast(int window) override { return H()->Fast(window); }
    bool Slow(int window) override { return H()->Slow(window); }
    bool CapturePicture(int window, const QString& path, int type) override
    {
        return H()->CapturePicture(window, path, type);
    }
    bool SetClipRecord(int window, const QString& path, int fileType, bool start) override
    {
        return H()->SetClipRecord(window, path, fileType, start);
    }
    // The int result is the handle's own, returned as is.
    int OnReply(const CMD_MSG& request, const CMD_MSG& reply) override { return H()->OnReply(request, reply); }
    int OnNotify(const CMD_MSG& msg) override { return H()->OnNotify(msg); }

private:
    // Looked up on every call, so the adapter keeps no pointer of its own to the handle.
    static CPlayBackHandle* H() { return CPlayBackHandle::GetInstance(); }
};

} // namespace

CPlaybackControl* ProgramControl()
{
    // A function-local static: built on the first call (thread-safe since C++11) and kept until
    // exit, so every caller gets the same address.
    static CPlaybackHandleControl control;
    return &control;
}
