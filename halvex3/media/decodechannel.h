// A decode channel: the program's object for one port of a player library.
// It feeds a stream or a local recording to the player, keeps the windows that
// show the decoded picture (main windows, and partner windows for the smaller
// second picture of an SVAC stream) and hands every decoded picture to the
// frame renderer, which copies it into each window's ring.
//
// Threads: sessions drive a channel from the module threads, the GUI adds and
// removes windows, and the player library delivers pictures on its own decode
// thread. The window maps are guarded by the channel's mutex; the scalar state
// (opened, paused, player id) is atomic. Lock order on the picture path: the
// channel's mutex, then the frame renderer's lock, then a window's lock.
#pragma once

#include "media/displaywnd.h"

#include <QMutex>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

class CPlaySDK;

// Callbacks the channel hands to the player library (its C calling shape).
using DecodePasswordCallback = void (*)(int port, int errorCode, void* user);
using FileEndCallback = void (*)(int port, void* user);

class CDecodeChannel {
public:
    explicit CDecodeChannel(int port);
    virtual ~CDecodeChannel();
    CDecodeChannel(const CDecodeChannel&) = delete;
    CDecodeChannel& operator=(const CDecodeChannel&) = delete;

    // ---- display windows (window handle = the pane's video surface) ------
    virtual void AddDisplayWnd(void* window, void* partnerWindow);
    // The number of main windows left.
    virtual int RemoveDisplayWnd(void* window, void* partnerWindow);
    virtual void RemoveAllDisplayWnds();
    virtual bool HasDisplayWnd(void* window);
    // Rectangles in window pixels; equal corners remove the outline.
    virtual void SetOutlineRect(void* window, int left, int top, int right, int bottom);
    virtual void SetZoomRect(void* window, int left, int top, int right, int bottom, bool enable);

    // ---- player operations ------------------------------------------------
    virtual bool OpenStream(int fac, bool realTime) = 0;
    virtual bool CloseStream() = 0;
    virtual bool OpenFile(const char* path) = 0;
    virtual bool CloseFile() = 0;
    virtual bool Play() = 0;
    virtual bool Stop() = 0;
    virtual bool InputData(const char* data, int length) = 0;
    virtual bool PlaySound() = 0;
    virtual bool StopSoundShare() = 0;
    virtual bool CatchPic(const char* path, int type) = 0;
    virtual bool SetColor(int brightness, int contrast, int saturation, int hue) = 0;
    virtual bool GetColor(int* brightness, int* contrast, int* saturation, int* hue) = 0;
    virtual bool Fast() = 0;
    virtual bool Slow() = 0;
    virtual bool Pause(bool pause) = 0;
    virtual bool SetPlayPos(float pos) = 0;
    virtual float GetPlayPos() = 0;
    virtual bool OneByOne() = 0;
    virtual bool OneByOneBack() = 0;
    virtual int GetBufferValue(int type) = 0;
    virtual int GetSourceBufferRemain() = 0;
    virtual bool ResetSourceBuffer() = 0;
    virtual bool ResetBuffer() = 0;
    virtual bool RefreshPlay() = 0;
    virtual bool QueryInfo(int code, void* buffer, int length, int* returned) = 0;
    virtual bool StartDataRecord(const char* path, int type) = 0;
    virtual bool StopDataRecord() = 0;
    virtual bool SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    virtual bool SetParam(int type, void* block) = 0;
    virtual bool SetFileEndCallBack(FileEndCallback callback, void* user) = 0;
    virtual bool SetNeedDecodePasswordCallbackFun(DecodePasswordCallback callback, void* user) = 0;

    // The picture hand-off of the decode callback: copies one decoded I420
    // picture (and the SVAC partner picture behind it, when the buffer holds
    // one) into every display window. Buffers of any other length are
    // dropped; nothing is read past `length`.
    void OnFrame(const unsigned char* picture, int length, int width, int height);

    // The same for a picture handed over plane by plane (Y, U, V with their
    // row strides), straight from the decoder's buffers: shrunk or copied
    // into every main window. Partner windows get nothing from it.
    void OnPlanes(const unsigned char* const* planes, const int* strides, int width, int height);
    static void OnDecodePlanes(int port, const unsigned char* const* planes, const int* strides, int width,
                               int height, int number, void* user);

    // The decode callback given to the player library; user is the channel.
    static void OnDecodeFrame(int port, unsigned char* picture, int length, int width, int height, int, int,
                              void* user);

    // Runs `callback` once, on the thread that hands the picture on, right
    // after the channel's next decoded picture went to its windows (the
    // player keeps that picture for a snapshot by then). A later call
    // replaces a callback that has not run yet; an empty one clears it.
    // Lets a caller wait for a fresh stream's first picture without polling.
    void CallOnNextPicture(std::function<void()> callback);

    int Port() const { return m_port; }
    bool IsOpened() const { return m_opened.load(); }
    int PlayerId() const { return m_playerId.load(); }
    // Counts of main and partner windows, for diagnostics and tests.
    int MainWndCount();
    int PartnerWndCount();

protected:
    const int m_port;
    std::atomic<bool> m_opened{false};
    std::atomic<int> m_playerId{0};
    std::map<void*, DISPLAY_WND*> m_mainWnds;
    std::map<void*, DISPLAY_WND*> m_partnerWnds;
    QMutex m_lock;

    // Notes when a packet entered the client, for the packet-to-paint time
    // of the picture it becomes. Pictures take the notes in order (live
    // streams decode one packet into one picture); at most kMaxEntryNotes are
    // kept, the oldest forgotten first.
    void NoteEntry();
    void ForgetLastEntry();
    // A stream that opens or closes starts the notes afresh: packets of the
    // last stream that were never decoded must not be matched with new pictures.
    void ClearEntries();
    static constexpr size_t kMaxEntryNotes = 64;

private:
    static void DropWnd(DISPLAY_WND* rec);
    int64_t TakeEntry();

    QMutex m_entryLock;
    std::deque<int64_t> m_entries;

    // Runs the waiting next-picture callback, if any (no lock held).
    void RunNextPictureCallback();
    QMutex m_nextPictureLock;
    std::function<void()> m_nextPicture;
};

class CDecodeSoftChannel : public CDecodeChannel {
public:
    explicit CDecodeSoftChannel(int port);

    bool OpenStream(int fac, bool realTime) override;
    bool CloseStream() override;
    bool OpenFile(const char* path) override;
    bool CloseFile() override;
    bool Play() override;
    bool Stop() override;
    bool InputData(const char* data, int length) override;
    bool PlaySound() override;
    bool StopSoundShare() override;
    bool CatchPic(const char* path, int type) override;
    bool SetColor(int brightness, int contrast, int saturation, int hue) override;
    bool GetColor(int* brightness, int* contrast, int* saturation, int* hue) override;
    bool Fast() override;
    bool Slow() override;
    bool Pause(bool pause) override;
    bool SetPlayPos(float pos) override;
    float GetPlayPos() override;
    bool OneByOne() override;
    bool OneByOneBack() override;
    int GetBufferValue(int type) override;
    int GetSourceBufferRemain() override;
    bool ResetSourceBuffer() override;
    bool ResetBuffer() override;
    bool RefreshPlay() override;
    bool QueryInfo(int code, void* buffer, int length, int* returned) override;
    bool StartDataRecord(const char* path, int type) override;
    bool StopDataRecord() override;
    bool SetVolume(int volume) override;
    int GetVolume() override;
    bool SetParam(int type, void* block) override;
    bool SetFileEndCallBack(FileEndCallback callback, void* user) override;
    bool SetNeedDecodePasswordCallbackFun(DecodePasswordCallback callback, void* user) override;

    bool IsPaused() const { return m_paused.load(); }

    // The plug-in key that starts a local recording's file name ("03_Door_…"),
    // or -1 when the name does not start with one of 0-9 followed by "_".
    static int RecordingKeyFromPath(const std::string& path);
    // The player id that decodes streams of plug-in `fac`: the one its
    // plug-in entry names, else the key itself.
    static int PlayerIdForKey(int fac);

private:
    CPlaySDK* Player() const;
    // Points the stored decode-password callback at the player now chosen.
    void RegisterPasswordCallback(CPlaySDK* player);

    std::atomic<bool> m_paused{false};
    std::atomic<DecodePasswordCallback> m_passwordCb{nullptr};
    std::atomic<void*> m_passwordUser{nullptr};
};

// Longest path handed to the player library. Paths are passed on unchanged;
// longer ones are refused instead of being cut to another file's name.
constexpr size_t kMaxPlayerPath = 4095;
bool IsUsablePlayerPath(const char* path);
