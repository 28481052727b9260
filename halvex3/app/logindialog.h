// The first window of the program: the operator picks or types one of the
// client's own accounts and its password; after a successful check the data
// store holds that account's data and the login choices are remembered in
// the global Config.ini.
#pragma once

#include <QDialog>
#include <QPoint>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QToolButton;
class QWidget;

class LoginDialog : public QDialog {
    Q_OBJECT

public:
    // Message keys of a refused login.
    static constexpr const char* kUnknownUserKey = "Tip.Can't find the user!";
    static constexpr const char* kWrongPasswordKey = "Tip.The password error!";
    static constexpr const char* kDamagedAccountKey = "Tip.The user file is damaged!";

    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // 1 when a user was logged in, otherwise the dialog's result (0 when
    // cancelled). With automatic login set, the check runs first without
    // showing the dialog; the dialog appears only when it fails.
    int Exec();

    // Widgets of the form, by the names the style sheet and tests use.
    QComboBox* userBox() const { return m_usrCombo; }
    QLineEdit* passwordEdit() const { return m_PswEdit; }
    QToolButton* okButton() const { return m_OKBtn; }
    QToolButton* cancelButton() const { return m_CancelBtn; }
    QToolButton* saveButton() const { return m_SaveBtn; }
    QToolButton* autoButton() const { return m_Autobtn; }

public slots:
    void onOkClicked();
    void onCancelClicked();
    void onSaveClicked(bool checked);
    void onAutologinClicked(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupUi();
    void UpdateLanguage();
    void CenterOnScreen();
    void ShowMessage(const char* key);
    void RememberLogin(const QString& name, const QString& password);

    // The form.
    QLabel* m_lbTitle = nullptr;
    QToolButton* m_OKBtn = nullptr;
    QToolButton* m_CancelBtn = nullptr;
    QWidget* m_layoutWidget = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QLabel* m_lbUserName = nullptr;
    QComboBox* m_usrCombo = nullptr;
    QLabel* m_lbPassword = nullptr;
    QLineEdit* m_PswEdit = nullptr;
    QLabel* m_lbPort = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QWidget* m_layoutWidget1 = nullptr;
    QHBoxLayout* m_horizontalLayout = nullptr;
    QToolButton* m_SaveBtn = nullptr;
    QLabel* m_lbSavePW = nullptr;
    QToolButton* m_Autobtn = nullptr;
    QLabel* m_lbAuto = nullptr;

    bool pressed = false;
    QPoint m_windowPos;
    QPoint m_mousePos;
};
