// A one-line text that rolls from the right edge past the left edge again
// and again, and a splitter that announces its section sizes.
#pragma once

#include <QList>
#include <QSplitter>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

class CRollingSubtitles : public QWidget {
    Q_OBJECT
public:
    explicit CRollingSubtitles(QWidget* parent = nullptr);
    ~CRollingSubtitles() override;

    void start();
    void stop();
    void updateAnimation();

    // What the last updateAnimation() computed: the pixels one pass travels,
    // how long the pass lasts and how often a new pass begins (ms).
    int travel() const { return m_travel; }
    int passDuration() const;
    int passPeriod() const { return m_travel * 12; }
    // Id of the running pass timer, 0 while idle.
    int stepTimer() const { return m_stepTimer; }
    QPropertyAnimation* animation() const { return m_animation; }

    QLabel* m_label = nullptr;

signals:
    void sig_nextItem();
    void sig_mousePress();

public slots:
    virtual void slot_nextItem();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPropertyAnimation* m_animation = nullptr;
    int m_travel = 0;
    int m_stepTimer = 0;
};

// Announces its section sizes whenever it is shown or resized, so that other
// widgets can follow its columns. Dragging a handle only emits the standard
// splitterMoved(int,int).
class CSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit CSplitter(QWidget* parent = nullptr);

signals:
    // Receivers may change the list; connect directly.
    void splitterMoved(QList<int>& sizes);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
