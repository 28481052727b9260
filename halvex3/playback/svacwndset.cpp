/*
 * Implements the SVAC display dialog for either a live window or a playback window: show type,
 * decode password and ROI frame. The constructor copies the process-wide playback calls under a
 * mutex and builds the form inside the title dialog. It then prefills the form from the stored
 * record of the active playback window or, for live, of the active window's slot when that slot is
 * in state 1. OK saves the choices through OkLive or OkPlayback and applies them; Cancel only
 * hides. Passwords pass between the text field and fixed char arrays as UTF-8 bytes cut to
 * kMaxPasswordBytes.
 */
#include "playback/svacwndset.h"

#include "data/datamanage.h"
#include "data/playbackdatamanage.h"
#include "data/textfield.h"
#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "base/language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Guards g_playbackCalls, which SetPlaybackCalls may replace while a dialog is being built.
QMutex g_playbackLock;
CSVACWndSet::PlaybackCalls g_playbackCalls;

const char* const kFormStyle =
    "QWidget#CSVACWndSet{border-bottom:1px solid rgb(176, 176, 176);"
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(253, 253, 253, 255), stop:1 rgba(230, 230, 230, 255));}"
    "QToolButton{border-image:url(:/resources/buttons/button_gray.png);}"
    "QToolButton:disabled{color:white;border-image:url(:/resources/buttons/button2_disable.png);}"
    "QToolButton:hover{color:white;border-image:url(:/resources/buttons/button2_hover.png);}"
    "QToolButton:pressed{color:white;border-image:url(:/resources/buttons/button2_press.png);}";

// The password's UTF-8 bytes, cut so that they fit the field with its zero
// and never end inside a character.
QByteArray PasswordBytes(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.truncate(qsizetype(halvex3::Utf8CutLength(std::string_view(bytes.constData(), size_t(bytes.size())),
                                                    size_t(CSVACWndSet::kMaxPasswordBytes))));
    return bytes;
}

template <size_t N>
void PutPassword(char (&field)[N], const QString& text)
{
    // The field is zero-filled first and takes at most N - 1 bytes, so it always ends in a zero
    // even when the text would not fit.
    std::memset(field, 0, N);
    const QByteArray bytes = PasswordBytes(text);
    std::memcpy(field, bytes.constData(), std::min<size_t>(bytes.size(), N - 1));
}

template <size_t N>
QString GetPassword(const char (&field)[N])
{
    // strnlen stops at N, so a field with no zero byte is read to its end and no further.
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

} // namespace

void Ui::CSVACWndSet::setupUi(QDialog* form)
{
    // The constructor names the inner dialog first, so this name is only a default for a form
    // built elsewhere.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("CSVACWndSet"));
    form->resize(307, 147);
    gridLayout = new QGridLayout(form);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_lbShowType = new QLabel(form);
    m_lbShowType->setObjectName(QStringLiteral("m_lbShowType"));
    // The constructor replaces these English texts with translated ones.
    m_lbShowType->setText(QStringLiteral("ShowType"));
    gridLayout->addWidget(m_lbShowType, 0, 0);
    m_cmbShowType = new QComboBox(form);
    m_cmbShowType->setObjectName(QStringLiteral("m_cmbShowType"));
    gridLayout->addWidget(m_cmbShowType, 0, 1, 1, 2);
    m_lbPassword = new QLabel(form);
    m_lbPassword->setObjectName(QStringLiteral("m_lbPassword"));
    m_lbPassword->setText(QStringLiteral("PassWord"));
    gridLayout->addWidget(m_lbPassword, 1, 0);
    m_edPassWord = new QLineEdit(form);
    m_edPassWord->setObjectName(QStringLiteral("m_edPassWord"));
    m_edPassWord->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(m_edPassWord, 1, 1, 1, 2);
    m_ckROI = new QCheckBox(form);
    m_ckROI->setObjectName(QStringLiteral("m_ckROI"));
    m_ckROI->setText(QStringLiteral("ShowROIFrame"));
    gridLayout->addWidget(m_ckROI, 2, 0, 1, 2);
    m_btnOK = new QToolButton(form);
    m_btnOK->setObjectName(QStringLiteral("m_btnOK"));
    m_btnOK->setMinimumSize(76, 20);
    m_btnOK->setText(QStringLiteral("OK"));
    gridLayout->addWidget(m_btnOK, 3, 1);
    m_btnCancel = new QToolButton(form);
    m_btnCancel->setObjectName(QStringLiteral("m_btnCancel"));
    m_btnCancel->setMinimumSize(76, 20);
    m_btnCancel->setText(QStringLiteral("Cancel"));
    gridLayout->addWidget(m_btnCancel, 3, 2);
}

void CSVACWndSet::SetPlaybackCalls(PlaybackCalls calls)
{
    QMutexLocker lock(&g_playbackLock);
    g_playbackCalls = std::move(calls);
}

CSVACWndSet::CSVACWndSet(bool playback, QWidget* parent)
    : CTitleDialog(parent)
    , m_ui(new Ui::CSVACWndSet)
    , m_bPlayback(playback)
{
    {
        QMutexLocker lock(&g_playbackLock);
        // Copied once, so calls set later do not reach a dialog that is already built.
        m_playback = g_playbackCalls;
    }
    // 1. The form on an inner dialog inside the title dialog's content frame.
    m_inner = new QDialog;
    m_inner->setObjectName(QStringLiteral("CSVACWndSet"));
    m_inner->setStyleSheet(QStringLiteral("#CSVACWndSet back{background:rgba(0,0,0,0)}"));
    m_ui->setupUi(m_inner);
    // Appended after setupUi so the form's style adds to the first rule instead of replacing it.
    m_inner->setStyleSheet(m_inner->styleSheet() + QLatin1String(kFormStyle));
    contentLayout()->addWidget(m_inner);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint);

    m_ui->m_lbShowType->setText(Text("SVAC.ShowType"));
    m_ui->m_lbPassword->setText(Text("SVAC.PassWord"));
    m_ui->m_ckROI->setText(Text("SVAC.ShowROIFrame"));
    m_ui->m_btnOK->setText(Text("OK"));
    m_ui->m_btnCancel->setText(Text("Cancel"));

    m_ui->m_cmbShowType->addItem(Text("SVAC.Just Enhance"), 0);
    m_ui->m_cmbShowType->addItem(Text("SVAC.Pic in Pic show"), 2);
    // Two-window show (type 3) is offered only outside synchronized playback; an empty isSyncPlay
    // call counts as not synchronized.
    const bool syncPlay = playback && m_playback.isSyncPlay && m_playback.isSyncPlay();
    if (!syncPlay)
        m_ui->m_cmbShowType->addItem(Text("SVAC.Two wnd show"), 3);

    m_validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-zA-Z0-9]*")), this);
    m_ui->m_edPassWord->setValidator(m_validator);
    m_ui->m_edPassWord->setMaxLength(kMaxPasswordBytes);  // letters and digits: one byte each

    connect(m_ui->m_btnOK, &QToolButton::clicked, this, &CSVACWndSet::on_m_btnOK_clicked);
    connect(m_ui->m_btnCancel, &QToolButton::clicked, this, &CSVACWndSet::On_m_btnCancel_clicked);

    // 2. Prefill from the stored record of the window.
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    // The playback prefill always reads the active playback window's record, whether the window is
    // busy or not, and returns before the live path.
    if (playback) {
        PLAYBACK_SVAC_INFO info{};
        info.nWord1 = -1;
        CPlayBackDataManage::GetInstance()->GetPlaybackSvacInfo(registry->m_activePlaybackWnd.load(), &info);
        ShowRecord(info.nShowType, info.byShowRoiFrame != 0, GetPassword(info.szDecodePassword));
        return;
    }
    bool live = false;
    int32_t devId = 0;
    int32_t channel = 0;
    {
        // The slot lock is held only while the slot's fields are copied; the data store is read
        // after it is released.
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot = registry->GetWndInfo(CRealPlayHandle::SlotOf(registry->m_activeLiveWnd.load(), 1));
        if (slot && slot->nState == 1) {
            live = true;
            devId = slot->lDevId;
            channel = slot->nChannel;
        }
    }
    // A live window that is not in state 1 leaves the form at its defaults: the first show type,
    // ROI off and an empty password.
    if (live) {
        SVAC_CHANNEL_INFO info{};
        CDataManage::GetInstance()->GetChannelSvacInfo(devId, channel, &info);
        ShowRecord(info.nShowType, info.byShowRoiFrame != 0, GetPassword(info.szDecodePassword));
    }
}

CSVACWndSet::~CSVACWndSet()
{
    // m_ui is owned here; the widgets it points to belong to the inner dialog.
    delete m_ui;
}

void CSVACWndSet::ShowRecord(int showType, bool roi, const QString& password)
{
    int index = 0;
    // Example: stored type 2 selects index 1 (data 2), while stored type 0 or 5 selects index 0
    // (data 0).
    if (showType == 2)
        index = 1;
    else if (showType == 3)
        index = 2;  // absent while playback runs in step: no current item
    // Any index past the last item becomes -1, which SelectedShowType reads as type 0.
    m_ui->m_cmbShowType->setCurrentIndex(index < m_ui->m_cmbShowType->count() ? index : -1);
    m_ui->m_ckROI->setChecked(roi);
    m_ui->m_edPassWord->setText(password);
}

int CSVACWndSet::SelectedShowType() const
{
    const QVariant data = m_ui->m_cmbShowType->currentData();
    // With no current item the result is 0, the first option's value.
    return data.isValid() ? data.toInt() : 0;
}

void CSVACWndSet::on_m_btnOK_clicked()
{
    if (m_bPlayback)
        OkPlayback();
    else
        OkLive();
    // The dialog is hidden even when the save path returned early with nothing stored.
    hide();
}

void CSVACWndSet::OkLive()
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    const int window = registry->m_activeLiveWnd.load();
    int32_t devId = 0;
    int32_t channel = 0;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot = registry->GetWndInfo(CRealPlayHandle::SlotOf(window, 1));
        // Without a live stream in the active window, nothing is stored or applied.
        if (!slot || slot->nState != 1)
            return;
        devId = slot->lDevId;
        channel = slot->nChannel;
    }
    CDataManage* store = CDataManage::GetInstance();
    SVAC_CHANNEL_INFO info{};
    store->GetChannelSvacInfo(devId, channel, &info);  // keeps the stored SVAC flag
    const int showType = SelectedShowType();
    info.byShowRoiFrame = m_ui->m_ckROI->isChecked() ? 1 : 0;
    info.nShowType = showType;
    PutPassword(info.szDecodePassword, m_ui->m_edPassWord->text());
    info.lDevId = devId;
    info.nChannel = channel;
    store->SetChannelSvacInfo(devId, channel, info);
    // Applied after the record is stored, using the window the slot was read from.
    CRealPlayHandle::GetInstance()->ApplySvacSetting(devId, channel, window, showType);
}

void CSVACWndSet::OkPlayback()
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    CPlayBackDataManage* store = CPlayBackDataManage::GetInstance();
    const int window = registry->m_activePlaybackWnd.load();
    bool busy = false;
    int target = window;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot = registry->GetPlaybackWndInfo(window);
        // A window unknown to the registry stores nothing.
        if (!slot)
            return;
        busy = slot->nState != 0;
        // The secondary half of a busy pair sends the setting to its partner. Example: window 5 is
        // busy, paired and not primary, with partner window 1, which gives target 1.
        if (busy && slot->pPartner && !slot->bPrimary)
            target = slot->pPartner->nWndIndex;
    }
    PLAYBACK_SVAC_INFO info{};
    info.nWord1 = -1;
    // Read from `window`'s record first, so fields the dialog does not show keep their stored
    // values.
    store->GetPlaybackSvacInfo(window, &info);
    const int showType = SelectedShowType();
    info.byShowRoiFrame = m_ui->m_ckROI->isChecked() ? 1 : 0;
    info.nShowType = showType;
    PutPassword(info.szDecodePassword, m_ui->m_edPassWord->text());
    store->SetPlaybackSvacInfo(window, info);
    // An idle window only stores the setting; nothing is copied to a partner or applied.
    if (!busy)
        return;
    // The same record is stored for the partner too, so both halves of the pair hold the same
    // setting.
    if (target != window)
        store->SetPlaybackSvacInfo(target, info);
    // With an empty applySvacSetting call, the stored records are the only effect.
    if (m_playback.applySvacSetting)
        m_playback.applySvacSetting(target, showType);
}

void CSVACWndSet::On_m_btnCancel_clicked()
{
    // Cancel hides without storing anything, so the records keep their earlier values.
    hide();
}
