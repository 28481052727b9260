// The modal dialog in which the user picks a picture for the map editor,
// names and describes it; OK copies the file into the user's maps folder
// (under a name of its own when that name is taken there).
#pragma once

#include <QDialog>
#include <QString>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class Ui_CEditMapSources {
public:
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* filepath = nullptr;
    QPushButton* browse = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* mapName = nullptr;
    QLabel* label_3 = nullptr;
    QTextEdit* description = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    void setupUi(QDialog* dialog);
};

class CEditMapSources : public QDialog {
    Q_OBJECT
public:
    explicit CEditMapSources(QWidget* parent = nullptr);
    ~CEditMapSources() override;

    // After OK: the bare file name of the copy in the maps folder.
    QString pictureFile() const { return m_file; }
    QString pictureName() const { return m_name; }
    QString description() const { return m_description; }
    const Ui_CEditMapSources& form() const { return *m_ui; }

public slots:
    void on_browse_clicked();
    void on_ok_clicked();
    void on_cancel_clicked();

private:
    void warn(const char* key);

    QString m_file;
    QString m_name;
    QString m_description;
    Ui_CEditMapSources* m_ui = nullptr;
};
