/*
 * Builds a slider row with step buttons and reports user-chosen values through valueChanged. The
 * Ui class creates the widgets and wires the buttons to the on_..._clicked slots by object name.
 * Drag positions, page steps and button steps reach valueChanged by three separate paths, while
 * setValue and setRange change the slider silently.
 */
#include "base/widgets/myslider.h"

#include <QAbstractSlider>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLoggingCategory>
#include <QSlider>
#include <QToolButton>

namespace {
Q_LOGGING_CATEGORY(lcSlider, "halvex.widgets.slider", QtWarningMsg)

const char* const kStepStyle =
    "QToolButton{border: 1px outset rgb(158, 158, 158);\n"
    "\tbackground-image:url(:/resources/images/button_gray.png);\n"
    "\tborder-radius:3px;}\n"
    "QToolButton:pressed {border-style: inset;}";

// The object name must match an on_<name>_clicked slot, since connectSlotsByName wires by name.
QToolButton* StepButton(QWidget* form, const char* name, const char* icon)
{
    auto* button = new QToolButton(form);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(16, 16);
    button->setMaximumSize(16, 16);
    button->setStyleSheet(QLatin1String(kStepStyle));
    button->setIcon(QIcon(QLatin1String(icon)));
    return button;
}
} // namespace

void Ui::CMySlider::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("CMySlider"));
    form->resize(400, 21);
    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setSpacing(2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    m_btnSub = StepButton(form, "m_btnSub", ":/resources/icon/sub.png");
    horizontalLayout->addWidget(m_btnSub);
    m_hSlider = new QSlider(form);
    m_hSlider->setObjectName(QStringLiteral("m_hSlider"));
    m_hSlider->setFocusPolicy(Qt::NoFocus);
    m_hSlider->setStyleSheet(QString());
    // With tracking off the slider's own value changes only on release; drag positions reach
    // callers through sliderMoved instead.
    m_hSlider->setTracking(false);
    m_hSlider->setOrientation(Qt::Horizontal);
    horizontalLayout->addWidget(m_hSlider);
    m_btnPlus = StepButton(form, "m_btnPlus", ":/resources/icon/plus.png");
    horizontalLayout->addWidget(m_btnPlus);
    retranslateUi(form);
    // Connects the clicked signals of m_btnSub and m_btnPlus to the slots of the same names on
    // form.
    QMetaObject::connectSlotsByName(form);
}

void Ui::CMySlider::retranslateUi(QWidget* form)
{
    form->setWindowTitle(QCoreApplication::translate("CMySlider", "Form"));
    m_btnSub->setText(QString());
    m_btnPlus->setText(QString());
}

CMySlider::CMySlider(QWidget* parent)
    : QWidget(parent)
    , m_ui(new Ui::CMySlider)
{
    m_ui->setupUi(this);
    connect(m_ui->m_hSlider, &QSlider::sliderMoved, this, &CMySlider::valueChanged, Qt::DirectConnection);
    connect(m_ui->m_hSlider, &QSlider::actionTriggered, this, &CMySlider::slot_actionTriggered);
}

CMySlider::~CMySlider()
{
    // The form's widgets are children of this widget; only the Ui holder is deleted here.
    delete m_ui;
}

int CMySlider::value() const
{
    return m_ui->m_hSlider->value();
}

void CMySlider::setRange(int minimum, int maximum)
{
    m_ui->m_hSlider->setRange(minimum, maximum);
}

void CMySlider::setValue(int value)
{
    m_ui->m_hSlider->setValue(value);
}

void CMySlider::slot_actionTriggered(int action)
{
    int position = 64;  // logged when nothing is emitted
    // When actionTriggered fires, Qt has already moved sliderPosition but not yet committed value,
    // so the position read here is the new one.
    if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub) {
        position = m_ui->m_hSlider->sliderPosition();
        emit valueChanged(position);
    }
    // The category passes only warnings and above by default, so this debug line shows only when
    // logging rules enable it.
    qCDebug(lcSlider, "-----------%d--%d", action, position);
}

void CMySlider::on_m_btnPlus_clicked()
{
    const int v = m_ui->m_hSlider->value();
    // Example: at maximum 100 the slider stays at 100 while 101 is emitted.
    m_ui->m_hSlider->setValue(v + 1);
    emit valueChanged(v + 1);
}

void CMySlider::on_m_btnSub_clicked()
{
    const int v = m_ui->m_hSlider->value();
    m_ui->m_hSlider->setValue(v - 1);
    emit valueChanged(v - 1);
}
