// SVAC display settings of the active window: show type, decode password and
// the region-of-interest frame, for a live window (stored per channel) or a
// playback window (stored per window). OK stores and applies them at once;
// Cancel and the title bar's close button store nothing. Run modally by its
// creator, which destroys it afterwards.
#pragma once

#include "base/dialogbase.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRegularExpressionValidator;
class QToolButton;

namespace Ui {
class CSVACWndSet {
public:
    QGridLayout* gridLayout = nullptr;
    QLabel* m_lbShowType = nullptr;
    QComboBox* m_cmbShowType = nullptr;
    QLabel* m_lbPassword = nullptr;
    QLineEdit* m_edPassWord = nullptr;
    QCheckBox* m_ckROI = nullptr;
    QToolButton* m_btnOK = nullptr;
    QToolButton* m_btnCancel = nullptr;
    void setupUi(QDialog* form);
};
} // namespace Ui

class CSVACWndSet : public CTitleDialog {
    Q_OBJECT
public:
    // The playback controller's part: whether the four playback windows play
    // in step, and applying a stored setting to a playback window. Installed
    // by whoever owns the playback controller; without it playback windows
    // show all three show types and OK only stores.
    struct PlaybackCalls {
        std::function<bool()> isSyncPlay;
        std::function<void(int window, int showType)> applySvacSetting;
    };
    static void SetPlaybackCalls(PlaybackCalls calls);

    // Longest decode password kept, in bytes (the stored field holds 256
    // with its terminating zero).
    static constexpr int kMaxPasswordBytes = 255;

    CSVACWndSet(bool playback, QWidget* parent);
    ~CSVACWndSet() override;

    const Ui::CSVACWndSet& form() const { return *m_ui; }
    QDialog* innerDialog() const { return m_inner; }

public slots:
    void on_m_btnOK_clicked();
    void On_m_btnCancel_clicked();

private:
    void ShowRecord(int showType, bool roi, const QString& password);
    int SelectedShowType() const;
    void OkLive();
    void OkPlayback();

    Ui::CSVACWndSet* m_ui = nullptr;
    bool m_bPlayback = false;
    QDialog* m_inner = nullptr;
    QRegularExpressionValidator* m_validator = nullptr;
    PlaybackCalls m_playback;
};
