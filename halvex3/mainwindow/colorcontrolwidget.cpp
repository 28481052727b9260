#include "mainwindow/colorcontrolwidget.h"

#include "logic/realplayhandle.h"
#include "logic/runtimeregistry.h"
#include "mainwindow/toolswidget.h"
#include "base/language.h"
#include "base/widgets/myslider.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>

namespace {

constexpr int kColourMin = 1;
constexpr int kColourMax = 128;
constexpr int kColourDefault = 64;

// The slider's position: while the operator drags (or pages) it, its value
// lags behind (the slider does not track), and the position is what the
// operator sees and means.
int Position(const CMySlider* slider)
{
    return slider->form().m_hSlider->sliderPosition();
}

} // namespace

CColorControlWidget::CColorControlWidget(QWidget* parent)
    : QWidget(parent)
{
    CInitLanguage* language = CInitLanguage::GetInstance();
    m_layout = new QGridLayout(this);
    m_layout->setHorizontalSpacing(2);

    const auto row = [&](int r, const char* key, QLabel** name, CMySlider** slider, QLabel** value) {
        *name = new QLabel(language->GetString(QLatin1String(key)), this);
        *slider = new CMySlider(this);
        *value = new QLabel(this);
        (*slider)->setRange(kColourMin, kColourMax);
        (*slider)->setValue(kColourDefault);
        (*value)->setNum(kColourDefault);
        m_layout->addWidget(*name, r, 0);
        m_layout->addWidget(*slider, r, 1);
        m_layout->addWidget(*value, r, 2);
        connect(*slider, &CMySlider::valueChanged, *value, qOverload<int>(&QLabel::setNum));
        connect(*slider, &CMySlider::valueChanged, this, &CColorControlWidget::slot_ColorChanged);
    };
    row(0, "Brightness:", &m_lbBrightness, &m_brightness, &m_lbBrightnessValue);
    row(1, "hue:", &m_lbHue, &m_hue, &m_lbHueValue);
    row(2, "contrast:", &m_lbContrast, &m_contrast, &m_lbContrastValue);
    row(3, "saturation:", &m_lbSaturation, &m_saturation, &m_lbSaturationValue);

    // The tab bar emits on the dispatcher thread: the automatic connection
    // queues the call onto this panel's (GUI) thread.
    if (auto* tools = qobject_cast<CToolsWidget*>(parent))
        connect(tools, &CToolsWidget::sig_setColor, this, &CColorControlWidget::slot_SetColorPose);
}

CColorControlWidget::~CColorControlWidget() = default;

void CColorControlWidget::slot_ColorChanged(int)
{
    // Every operator change sends all four values; without live video in the
    // active window the controller drops it.
    CRealPlayHandle::GetInstance()->SetColor(Position(m_brightness), Position(m_contrast), Position(m_saturation),
                                             Position(m_hue));
}

void CColorControlWidget::ShowValues(int brightness, int contrast, int saturation, int hue)
{
    // setValue of the sliders is silent, so nothing is sent back.
    m_brightness->setValue(brightness);
    m_contrast->setValue(contrast);
    m_saturation->setValue(saturation);
    m_hue->setValue(hue);
    m_lbBrightnessValue->setNum(brightness);
    m_lbContrastValue->setNum(contrast);
    m_lbSaturationValue->setNum(saturation);
    m_lbHueValue->setNum(hue);
}

void CColorControlWidget::slot_SetColorPose(int brightness, int contrast, int saturation, int hue)
{
    ShowValues(brightness, contrast, saturation, hue);
}

void CColorControlWidget::SetActiveWnd(int wnd)
{
    CRuntimeRegistry* registry = CRuntimeRegistry::GetInstance();
    int state;
    {
        auto lock = registry->LockSlots();
        const CPlayWndInfo* slot = registry->GetWndInfo(CRealPlayHandle::SlotOf(wnd, 1));
        if (!slot)
            return;
        state = slot->nState;
    }
    if (state == 1)
        CRealPlayHandle::GetInstance()->GetColorOfWnd(wnd);  // the answer comes back as notification 15
    else
        ShowValues(kColourDefault, kColourDefault, kColourDefault, kColourDefault);
}
