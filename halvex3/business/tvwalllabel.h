// A picture cell of a TV-wall monitor (also the monitor's title): a label
// with a grey border that turns light green while it has the focus.
#pragma once

#include <QLabel>

class CMyLabel : public QLabel {
    Q_OBJECT
public:
    explicit CMyLabel(QWidget* parent = nullptr);
    ~CMyLabel() override;

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    // Resets the border first when the cell takes no focus.
    void setFocusPolicyStyled(Qt::FocusPolicy policy);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_index = 0;
};
