// One applied camera of the storage-plan page: a small chip (camera icon,
// name, close button) shown as the item widget of its list row.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Ui {
class CCameraItem {
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* name = nullptr;
    QPushButton* closeBtn = nullptr;

    void setupUi(QWidget* form);
};
} // namespace Ui

class CCameraItem : public QWidget {
    Q_OBJECT
public:
    CCameraItem(QListWidgetItem* item, QListWidget* list);
    ~CCameraItem() override;

    // The name label's text and the chip's tool tip.
    void setName(const QString& name);
    QString name() const;
    QListWidgetItem* listItem() const { return m_item; }
    QPushButton* closeButton() const { return ui->closeBtn; }

signals:
    void removeItem(QListWidgetItem* item);
    void removeItem(CCameraItem* chip);

public slots:
    // Tells the page, then leaves the list: the chip is deleted once control
    // is back in the event loop, its row at once.
    void on_closeBtn_clicked();

private:
    Ui::CCameraItem* ui = nullptr;
    QListWidget* m_list = nullptr;
    QListWidgetItem* m_item = nullptr;
};
