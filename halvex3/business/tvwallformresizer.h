// A frame that hosts one widget and surrounds it with eight size handles.
// Dragging a handle resizes the frame itself, at the right and bottom only;
// the release after a change of size emits formWindowSizeChanged(). The TV
// wall uses one as its resizable area and derives every monitor from it.
#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

class QFrame;
class SizeHandleRect;

class FormResizer : public QWidget {
    Q_OBJECT
public:
    explicit FormResizer(QWidget* parent = nullptr);
    ~FormResizer() override;

    // Takes the previous hosted widget out of the frame (without deleting
    // it) and hosts `widget` (may be null).
    void setFormWindow(QWidget* widget);
    QWidget* formWindow() const { return m_hosted; }
    // Passes the state (0 hidden, 1 red, 2 blue) to every handle.
    void setState(int state);
    // Places the handles around the inner frame's current geometry.
    void updateGeometry();
    const QList<SizeHandleRect*>& handles() const { return m_handleList; }
    QFrame* innerFrame() const { return m_innerFrame; }

signals:
    void formWindowSizeChanged(QRect before, QRect after);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* m_innerFrame = nullptr;
    QList<SizeHandleRect*> m_handleList;
    QWidget* m_hosted = nullptr;
};
