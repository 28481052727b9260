/*
 * Builds a camera chip: a gray camera icon, a bold name label whose text is also the tooltip, and
 * a flat close button, all in one row. The chip is made for use as an item widget in a
 * QListWidget, and it keeps the list and the list item it sits on. Pressing close emits both
 * removeItem signals, then takes the chip off the item and deletes the item.
 */
#include "business/storeplancameraitem.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPushButton>
#include <QIcon>

void Ui::CCameraItem::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("CCameraItem"));
    form->resize(158, 28);
    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    const QMargins margins = horizontalLayout->contentsMargins();
    // Only the top and bottom margins are zeroed; the left and right keep the layout's default.
    horizontalLayout->setContentsMargins(margins.left(), 0, margins.right(), 0);
    label = new QLabel(form);
    label->setObjectName(QStringLiteral("label"));
    label->setMinimumWidth(16);
    label->setPixmap(QPixmap(QStringLiteral(":/resources/images/camera_gray.png")));
    horizontalLayout->addWidget(label);
    name = new QLabel(form);
    name->setObjectName(QStringLiteral("name"));
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    name->setFont(font);
    name->setStyleSheet(QStringLiteral("color:rgb(90,90,90);"));
    name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout->addWidget(name);
    closeBtn = new QPushButton(form);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    closeBtn->setMaximumSize(16, 16);
    closeBtn->setIcon(QIcon(QStringLiteral(":/resources/images/close_gray.png")));
    closeBtn->setStyleSheet(QStringLiteral("QPushButton{border:0px;}QPushButton:pressed{border:1px inset;}"));
    horizontalLayout->addWidget(closeBtn);
}

CCameraItem::CCameraItem(QListWidgetItem* item, QListWidget* list)
    : QWidget(nullptr)
    , ui(new Ui::CCameraItem)
    , m_list(list)
    , m_item(item)
{
    ui->setupUi(this);
    connect(ui->closeBtn, &QPushButton::clicked, this, &CCameraItem::on_closeBtn_clicked);
}

CCameraItem::~CCameraItem()
{
    delete ui;
}

void CCameraItem::setName(const QString& text)
{
    ui->name->setText(text);
    setToolTip(text);
}

QString CCameraItem::name() const
{
    return ui->name->text();
}

// The item and list are read into locals before the signals go out. Clearing m_item means a second
// press emits a null item and returns without deleting anything again.
void CCameraItem::on_closeBtn_clicked()
{
    QListWidgetItem* item = m_item;
    QListWidget* list = m_list;
    emit removeItem(item);
    emit removeItem(this);
    if (!list || !item)
        return;
    m_item = nullptr;
    // The list lets go of the chip with deleteLater, so this call may return
    // into the chip's own button safely.
    list->removeItemWidget(item);
    delete item;
}
