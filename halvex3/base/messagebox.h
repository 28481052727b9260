// Small message windows on the title-dialog base: a waiting notice with one
// line of text, and the tip that slides up at the bottom right of the screen.
#pragma once

#include "base/dialogbase.h"

#include <QRect>
#include <QTimer>

class QLabel;
class QResizeEvent;
class QTextEdit;
class QWidget;

// One text label, shown while the program waits for something to finish.
class CMessageDialog : public CTitleDialog {
    Q_OBJECT

public:
    explicit CMessageDialog(QWidget* parent = nullptr);
    ~CMessageDialog() override;

    void setText(const QString& text);
    QLabel* textLabel() const { return m_labelText; }

private:
    void setupUi();

    QLabel* m_labelText = nullptr;
};

// A tip that rises from the bottom right corner of the primary screen's work
// area in 20 steps of 100 ms and then stays; it deletes itself when closed.
class CTipMessageWidget : public CTitleDialog {
    Q_OBJECT

public:
    static constexpr int kSteps = 20;
    static constexpr int kStepInterval = 100; // ms

    explicit CTipMessageWidget(QWidget* parent = nullptr);
    ~CTipMessageWidget() override;

    void SetMessage(const QString& text);

    QTextEdit* textEdit() const { return m_textEdit; }
    const QTimer& slideTimer() const { return m_timer; }
    int nextStep() const { return step; }
    QRect workArea() const { return m_workArea; }

public slots:
    void slot_Closewindow() override;
    // One slide step.
    void slot_TimerOut();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUi();

    QWidget* m_content = nullptr;
    QTextEdit* m_textEdit = nullptr;
    QTimer m_timer;
    int step = 1;
    QRect m_workArea;
    QRect m_tipRect;
};
