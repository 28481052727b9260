/*
 * Builds a fixed-size navigation panel on a widget supplied by the caller. setupUi creates four
 * arrow buttons laid out as a cross, and a vertical slider with the larger button above it and the
 * smaller button below it. It stores all of them in the public fields. retranslateUi then sets the
 * window title and empties the button texts, so only the icons show.
 */
#include "emap/contralpanel.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSlider>
#include <QToolButton>
#include <QWidget>

namespace {

// The name is both the object name and the icon file, so a button named up loads :/images/up.png.
// Focus is turned off, so a click leaves keyboard focus where it was.
QToolButton* PanelButton(QWidget* form, const char* name, const QRect& geometry)
{
    auto* button = new QToolButton(form);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name))));
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

void ContralPanel::setupUi(QWidget* form)
{
    // An object name the form already has is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("ContralPanel"));
    form->resize(56, 218);
    form->setStyleSheet(QStringLiteral("QToolButton{border:1px solid rgb(102, 136, 204);border-radius:4px;}\n"
                                       "QToolButton:pressed{border-style:inset;}"));
    up = PanelButton(form, "up", QRect(20, 0, 16, 16));
    down = PanelButton(form, "down", QRect(20, 40, 16, 16));
    left = PanelButton(form, "left", QRect(10, 20, 16, 16));
    right = PanelButton(form, "right", QRect(30, 20, 16, 16));
    slider = new QSlider(Qt::Vertical, form);
    slider->setObjectName(QStringLiteral("slider"));
    slider->setGeometry(QRect(18, 72, 21, 131));
    slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:vertical{width:10px;background-image:url(:/images/groove.png);margin:3px;}"
        "QSlider::handle:vertical{width:20px;height:9px;border-image:url(:/images/block.png);margin:0px -3px;}"));
    smaller = PanelButton(form, "smaller", QRect(20, 200, 16, 16));
    larger = PanelButton(form, "larger", QRect(20, 59, 16, 16));
    retranslateUi(form);
}

void ContralPanel::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate("ContralPanel", "Form"));
    for (QToolButton* b : {up, down, left, right, smaller, larger})
        b->setText(QString());
}
