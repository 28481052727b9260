// The overview in the bottom-right corner of a map view: the whole map
// picture, a green frame for the part the view shows and red dots for the
// hot points. A left click or drag asks the view to centre there; the button
// in its corner folds it to 15 x 15 or unfolds it.
#pragma once

#include <QGraphicsWidget>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QToolButton;

class CThumbnail : public QWidget {
    Q_OBJECT
public:
    explicit CThumbnail(QWidget* parent);

    void reset();
    void setPicture(const QPixmap& picture);
    void setItems(const QMap<int, QGraphicsWidget*>& items);
    void setAspect(double aspect);

    int overviewWidth() const { return m_width; }
    int overviewHeight() const { return m_height; }
    double ratio() const { return m_ratio; }
    double xScale() const { return m_xScale; }
    double yScale() const { return m_yScale; }
    QPoint framePos() const { return m_framePos; }
    QPoint frameCorner(int i) const { return m_frame[i]; }
    const QList<QPoint>& dots() const { return m_dots; }
    QToolButton* toggleButton() const { return m_button; }
    bool hasPicture() const { return !m_picture.isNull(); }

public slots:
    void scaled(double ratio);
    void translate(int x, int y);
    void translate(const QPoint& centre);
    void showHide(bool unfold);
    void updateItems(QMap<int, QGraphicsWidget*>& items);

signals:
    void translateto(const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPoint toMap(const QPointF& overview) const;

    int m_width = 200;
    int m_height = 150;
    QPixmap m_picture;
    double m_ratio = 1;
    double m_xScale = 1;
    double m_yScale = 1;
    QPoint m_framePos;
    QPoint m_frame[4];
    QList<QPoint> m_dots;
    QToolButton* m_button = nullptr;
};
