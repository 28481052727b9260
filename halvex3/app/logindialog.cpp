/*
 * Shows a frameless login window and checks the typed account and password against that account's
 * userinfo.xml; only after a match does it load the user into the data store. The constructor
 * fills the boxes from the global settings: last user, remember and auto-login flags, and a
 * remembered password. Exec tries an automatic login first when auto-login is on, and falls back
 * to the modal dialog. A successful login writes those settings back through RememberLogin.
 * Turning auto-login on turns remembering on, and turning remembering off clears auto-login.
 */
#include "app/logindialog.h"

#include "base/translatedbox.h"
#include "data/datamanage.h"
#include "data/datapaths.h"
#include "data/settingslock.h"
#include "data/userfiles.h"
#include "base/cipher.h"
#include "base/language.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSettings>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Height of the band below the top edge that starts a drag.
constexpr int kDragBand = 30;

// Shared by the user combo and both line edits.
const char* const kEditStyle =
    "border:1px solid rgb(176, 176, 176);border-radius:3px;"
    "background:qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, "
    "stop:0 rgba(255, 255, 255, 255), stop:1 rgba(236, 236, 236, 255));";

// Account names are folder names under ../User: plain letters and digits
// only, whatever the user box was filled with.
bool IsValidAccountName(const QString& name)
{
    // Unlike the combo's validator, which accepts an empty string, this needs at least one
    // character.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]+$"));
    return pattern.match(name).hasMatch();
}

QToolButton* MakeCommandButton(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setMinimumSize(81, 31);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(
        "QToolButton{border:none;border-image:url(:/resources/buttons/button3_normal.png);}"
        "QToolButton:hover{border-image:url(:/resources/buttons/button3_hover.png);}"
        "QToolButton:pressed{border-image:url(:/resources/buttons/button3_press.png);}");
    return button;
}

QToolButton* MakeToggle(QWidget* parent, const char* name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setChecked(false);
    // The toggles take no focus and are left out of the tab order set in setupUi.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        "QToolButton{border:none;image:url(:/resources/buttons/check_normal.png);}"
        "QToolButton:checked{image:url(:/resources/buttons/check_checked.png);}");
    return button;
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setupUi();

    // The OK button stays disabled for a run that had to create ../User:
    // there cannot be an account yet.
    const QString userRoot = halvex3::UserRootDir();
    if (!QDir(userRoot).exists()) {
        m_OKBtn->setEnabled(false);
        // The folder is created so that a later run finds it and enables OK.
        halvex3::MakePrivateDir(userRoot);
    }

    const QString configPath = halvex3::GlobalConfigPath();
    halvex3::LoadPasswordKeySetting(configPath);
    QSettings config(configPath, QSettings::IniFormat);

    const QVariant title = config.value("Basic/Title");
    // Without a Basic/Title setting, the window is titled Halvex.
    setWindowTitle(title.isValid() ? title.toString() : QStringLiteral("Halvex"));
    setWindowIcon(QIcon(":/resources/icon/icon.png"));

    // The last user is the combo's only entry; other names are typed.
    m_usrCombo->addItem(config.value("Login/User").toString());

    // Set without running the toggle slots.
    m_SaveBtn->setChecked(config.value("Login/RemeberPW").toBool());
    m_Autobtn->setChecked(config.value("Login/AutoLogin").toBool());

    if (m_SaveBtn->isChecked()) {
        // A remembered password that does not decode leaves the box empty.
        char plain[halvex3::kPasswordBufferSize] = {};
        const QByteArray stored = config.value("Login/PW").toString().toLatin1();
        // The buffer starts zeroed, so a decoded password is read as a terminated UTF-8 string.
        if (DecryptPassword(stored.constData(), plain, sizeof plain))
            m_PswEdit->setText(QString::fromUtf8(plain));
    }

    connect(m_OKBtn, &QToolButton::clicked, this, &LoginDialog::onOkClicked);
    connect(m_CancelBtn, &QToolButton::clicked, this, &LoginDialog::onCancelClicked);
    connect(m_SaveBtn, &QToolButton::clicked, this, &LoginDialog::onSaveClicked);
    connect(m_Autobtn, &QToolButton::clicked, this, &LoginDialog::onAutologinClicked);

    CenterOnScreen();

    UpdateLanguage();
    pressed = false;
    // The port row exists but is never shown.
    m_lbPort->hide();
    m_portEdit->hide();
    // The combo owns the validator.
    m_usrCombo->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-zA-Z0-9]*")), m_usrCombo));
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::setupUi()
{
    setObjectName("LoginDialog");
    resize(428, 308);

    m_lbTitle = new QLabel(this);
    m_lbTitle->setObjectName("m_lbTitle");
    m_lbTitle->setGeometry(13, 8, 401, 20);

    m_OKBtn = MakeCommandButton(this, "m_OKBtn");
    m_OKBtn->setGeometry(120, 250, 81, 31);
    m_CancelBtn = MakeCommandButton(this, "m_CancelBtn");
    m_CancelBtn->setGeometry(250, 250, 81, 31);

    m_layoutWidget = new QWidget(this);
    m_layoutWidget->setObjectName("layoutWidget");
    m_layoutWidget->setGeometry(70, 60, 301, 141);
    m_gridLayout = new QGridLayout(m_layoutWidget);
    m_gridLayout->setObjectName("gridLayout");
    m_gridLayout->setContentsMargins(0, 0, 0, 0);

    m_lbUserName = new QLabel(m_layoutWidget);
    m_lbUserName->setObjectName("m_lbUserName");
    m_gridLayout->addWidget(m_lbUserName, 0, 0);
    m_usrCombo = new QComboBox(m_layoutWidget);
    m_usrCombo->setObjectName("m_usrCombo");
    m_usrCombo->setEditable(true);
    m_usrCombo->setStyleSheet(QStringLiteral("QComboBox{%1}QComboBox:hover{border:1px solid #5D8B9E;}")
                                  .arg(QLatin1String(kEditStyle)));
    m_gridLayout->addWidget(m_usrCombo, 0, 1);

    const QString editSheet =
        QStringLiteral("QLineEdit{%1}QLineEdit:hover{border:1px solid #5D8B9E;}").arg(QLatin1String(kEditStyle));
    m_lbPassword = new QLabel(m_layoutWidget);
    m_lbPassword->setObjectName("m_lbPassword");
    m_gridLayout->addWidget(m_lbPassword, 1, 0);
    m_PswEdit = new QLineEdit(m_layoutWidget);
    m_PswEdit->setObjectName("m_PswEdit");
    m_PswEdit->setEchoMode(QLineEdit::Password);
    m_PswEdit->setStyleSheet(editSheet);
    m_gridLayout->addWidget(m_PswEdit, 1, 1);

    m_lbPort = new QLabel(m_layoutWidget);
    m_lbPort->setObjectName("m_lbPort");
    m_gridLayout->addWidget(m_lbPort, 2, 0);
    m_portEdit = new QLineEdit(m_layoutWidget);
    m_portEdit->setObjectName("m_portEdit");
    m_portEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_portEdit->setStyleSheet(editSheet);
    m_gridLayout->addWidget(m_portEdit, 2, 1);

    m_layoutWidget1 = new QWidget(this);
    m_layoutWidget1->setObjectName("layoutWidget_1");
    m_layoutWidget1->setGeometry(95, 200, 281, 21);
    m_horizontalLayout = new QHBoxLayout(m_layoutWidget1);
    m_horizontalLayout->setObjectName("horizontalLayout");
    m_horizontalLayout->setContentsMargins(0, 0, 0, 0);
    m_SaveBtn = MakeToggle(m_layoutWidget1, "m_SaveBtn");
    m_horizontalLayout->addWidget(m_SaveBtn);
    m_lbSavePW = new QLabel(m_layoutWidget1);
    m_lbSavePW->setObjectName("m_lbSavePW");
    m_horizontalLayout->addWidget(m_lbSavePW);
    m_Autobtn = MakeToggle(m_layoutWidget1, "m_Autobtn");
    m_horizontalLayout->addWidget(m_Autobtn);
    m_lbAuto = new QLabel(m_layoutWidget1);
    m_lbAuto->setObjectName("m_lbAuto");
    m_horizontalLayout->addWidget(m_lbAuto);

    // Hidden widgets such as the port edit are skipped when tabbing.
    setTabOrder(m_usrCombo, m_PswEdit);
    setTabOrder(m_PswEdit, m_portEdit);
    setTabOrder(m_portEdit, m_OKBtn);
    setTabOrder(m_OKBtn, m_CancelBtn);
}

void LoginDialog::UpdateLanguage()
{
    m_lbTitle->setText(Text("Video Monitoring System Loginning"));
    m_lbUserName->setText(Text("Login.Username:"));
    m_lbPassword->setText(Text("Login.Password:"));
    m_lbPort->setText(Text("Port:"));
    m_lbSavePW->setText(Text("Login.Save"));
    m_lbAuto->setText(Text("Login.Auto"));
    m_CancelBtn->setText(Text("Login.Cancel"));
    m_OKBtn->setText(Text("Login.OK"));
}

void LoginDialog::CenterOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // On an available area of 1920×1040, the 428×308 dialog goes to (746, 366). On a screen
    // smaller than the dialog, it is clamped to 0.
    const int x = std::max(0, (area.width() - width()) / 2);
    const int y = std::max(0, (area.height() - height()) / 2);
    move(x, y);
}

int LoginDialog::Exec()
{
    if (m_Autobtn->isChecked()) {
        // The result is reset first, so an earlier result cannot pass for an automatic success;
        // onOkClicked sets Accepted through accept().
        setResult(QDialog::Rejected);
        onOkClicked();
        // A failed automatic login has already shown its warning before the dialog opens.
        if (result() == QDialog::Accepted)
            return 1;
    }
    // Returns exec()'s modal result, 1 for accepted and 0 for rejected.
    return exec();
}

void LoginDialog::ShowMessage(const char* key)
{
    halvex3::WarnKeys(nullptr, "System.Prompt", key);
}

void LoginDialog::onOkClicked()
{
    const QString userRoot = halvex3::UserRootDir();
    if (!QDir(userRoot).exists()) {
        ShowMessage(kUnknownUserKey);
        return;
    }

    const QString name = m_usrCombo->currentText();
    const QString password = m_PswEdit->text();
    // The name is checked before it becomes part of a path, so it cannot carry separators or dots.
    if (!IsValidAccountName(name)) {
        ShowMessage(kUnknownUserKey);
        return;
    }
    // Folders of users added in the program carry the lower-cased name; a
    // folder written as typed is taken first.
    QString folder = userRoot + QLatin1Char('/') + name;
    // Typing Admin when only an admin folder exists uses admin; the store still receives the name
    // as typed.
    if (!QFileInfo(folder).isDir())
        folder = userRoot + QLatin1Char('/') + name.toLower();
    const QString infoPath = folder + QStringLiteral("/userinfo.xml");
    if (!QFileInfo(infoPath).isFile()) {
        ShowMessage(kUnknownUserKey);
        return;
    }

    // The password is checked against the account file alone; the store is
    // only touched once it matched, so nothing of a refused attempt (devices
    // with their passwords, settings) can stay behind for the next account.
    XMLUserInfo account;
    // Any nonzero result from LoadFile counts as a damaged account.
    if (account.LoadFile(QFile::encodeName(infoPath).constData()) != 0) {
        ShowMessage(kDamagedAccountKey);
        return;
    }
    char stored[halvex3::kPasswordBufferSize] = {};
    if (!DecryptPassword(account.UserPassword, stored, sizeof stored)) {
        // An undecodable stored form must not turn into an empty password.
        ShowMessage(kDamagedAccountKey);
        return;
    }
    if (password != QString::fromUtf8(stored)) {
        ShowMessage(kWrongPasswordKey);
        return;
    }

    CDataManage* store = CDataManage::GetInstance();
    // Data of the previous user is cleared before the new name and folder are set and loaded.
    store->ClearUserData();
    store->SetUserName(name);
    store->SetUserFolder(folder);
    store->LoadUserData();

    // Settings are written only after a successful login and before the dialog closes.
    RememberLogin(name, password);
    accept();
}

void LoginDialog::RememberLogin(const QString& name, const QString& password)
{
    const QString configPath = halvex3::GlobalConfigPath();
    {
        QSettings config(configPath, QSettings::IniFormat);
        config.setValue("Login/User", name);
        config.setValue("Login/RemeberPW", m_SaveBtn->isChecked());
        config.setValue("Login/AutoLogin", m_Autobtn->isChecked());
        // The stored password is replaced only while remembering is on; otherwise the Login/PW key
        // is not touched here.
        if (m_SaveBtn->isChecked()) {
            // The setting has no fixed field: the password is kept whole, and
            // one that cannot be kept leaves no earlier login's behind.
            const std::optional<std::string> stored =
                EncryptPassword(password.toUtf8().toStdString(), halvex3::kMaxLongPasswordBytes);
            if (stored)
                config.setValue("Login/PW", QString::fromStdString(*stored));
            else
                config.remove("Login/PW");
        }
        // The file holds the remembered password.
        halvex3::PrepareSettingsSave(configPath);
        config.sync();
    }
}

void LoginDialog::onCancelClicked()
{
    reject();
}

void LoginDialog::onSaveClicked(bool checked)
{
    // Only clicks reach these slots; the setChecked calls here do not trigger each other.
    if (!checked)
        m_Autobtn->setChecked(false);
}

void LoginDialog::onAutologinClicked(bool checked)
{
    if (checked)
        m_SaveBtn->setChecked(true);
}

void LoginDialog::keyPressEvent(QKeyEvent* event)
{
    // Only the keypad's Enter logs in; Return is left alone.
    if (event->key() == Qt::Key_Enter)
        onOkClicked();
    // The key is still passed on to QDialog after a login attempt.
    QDialog::keyPressEvent(event);
}

void LoginDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A press at y 20 starts a drag and one at y 40 does not. The positions are recorded for every
    // left press.
    if (event->position().y() < kDragBand)
        pressed = true;
    m_windowPos = pos();
    m_mousePos = event->globalPosition().toPoint();
    QDialog::mousePressEvent(event);
}

void LoginDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (pressed)
        move(m_windowPos + (event->globalPosition().toPoint() - m_mousePos));
    QDialog::mouseMoveEvent(event);
}

void LoginDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Releases of other buttons are neither handled nor passed on.
    if (event->button() != Qt::LeftButton)
        return;
    pressed = false;
    QDialog::mouseReleaseEvent(event);
}
