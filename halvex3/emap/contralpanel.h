// The small panning and zooming panel in the top-left corner of a map view:
// four arrow buttons, a vertical zoom slider and the larger/smaller buttons.
#pragma once

class QSlider;
class QToolButton;
class QWidget;

class ContralPanel {
public:
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
    QToolButton* left = nullptr;
    QToolButton* right = nullptr;
    QSlider* slider = nullptr;
    QToolButton* smaller = nullptr;
    QToolButton* larger = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};
