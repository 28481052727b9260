// A horizontal slider between a minus and a plus button. It reports values
// the user chooses (handle drags, groove clicks, step buttons), never values
// set by code.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QSlider;
class QToolButton;

namespace Ui {

class CMySlider {
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* m_btnSub = nullptr;
    QSlider* m_hSlider = nullptr;
    QToolButton* m_btnPlus = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

} // namespace Ui

class CMySlider : public QWidget {
    Q_OBJECT
public:
    explicit CMySlider(QWidget* parent = nullptr);
    ~CMySlider() override;

    int value() const;
    void setRange(int minimum, int maximum);
    const Ui::CMySlider& form() const { return *m_ui; }

signals:
    void valueChanged(int value);

public slots:
    void setValue(int value);
    // The step buttons: one more or one less than the slider's value, even
    // beyond its range (the slider itself stays inside it).
    void on_m_btnPlus_clicked();
    void on_m_btnSub_clicked();
    void slot_actionTriggered(int action);

private:
    Ui::CMySlider* m_ui = nullptr;
};
