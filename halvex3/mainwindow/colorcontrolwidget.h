// The colour tab of the tools tab bar: four sliders for the picture of the
// active live window. An operator change sends all four values for the
// active window; a change of the active window asks that window's values and
// shows the answer without sending it back.
#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class CMySlider;

class CColorControlWidget : public QWidget {
    Q_OBJECT
public:
    // The parent is the tools tab bar, whose sig_setColor brings the answers.
    explicit CColorControlWidget(QWidget* parent);
    ~CColorControlWidget() override;

    void SetActiveWnd(int wnd);

    // Read-only access for the side panel's owner and tests.
    CMySlider* BrightnessSlider() const { return m_brightness; }
    CMySlider* HueSlider() const { return m_hue; }
    CMySlider* ContrastSlider() const { return m_contrast; }
    CMySlider* SaturationSlider() const { return m_saturation; }
    QLabel* BrightnessValue() const { return m_lbBrightnessValue; }
    QLabel* HueValue() const { return m_lbHueValue; }
    QLabel* ContrastValue() const { return m_lbContrastValue; }
    QLabel* SaturationValue() const { return m_lbSaturationValue; }

public slots:
    void slot_ColorChanged(int);
    void slot_SetColorPose(int brightness, int contrast, int saturation, int hue);

private:
    void ShowValues(int brightness, int contrast, int saturation, int hue);

    QGridLayout* m_layout = nullptr;
    QLabel* m_lbBrightness = nullptr;
    CMySlider* m_brightness = nullptr;
    QLabel* m_lbBrightnessValue = nullptr;
    QLabel* m_lbHue = nullptr;
    CMySlider* m_hue = nullptr;
    QLabel* m_lbHueValue = nullptr;
    QLabel* m_lbContrast = nullptr;
    CMySlider* m_contrast = nullptr;
    QLabel* m_lbContrastValue = nullptr;
    QLabel* m_lbSaturation = nullptr;
    CMySlider* m_saturation = nullptr;
    QLabel* m_lbSaturationValue = nullptr;
};
