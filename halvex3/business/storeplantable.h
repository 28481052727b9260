// The week table of the storage plan: 7 rows (Monday to Sunday) by 48
// half-hour columns over a background with the hour marks, the day names
// drawn at the left. A click toggles a cell, a drag toggles a range.
#pragma once

#include <QPixmap>
#include <QWidget>

class QTableWidget;

class CStorePlanTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDays = 7;
    static constexpr int kColumns = 48;
    static constexpr int kRowHeight = 30;  // one row per day-name box of the background
    // Widths of the 48 columns, matched to the hour marks of the background.
    static const int kColumnWidths[kColumns];

    explicit CStorePlanTable(QWidget* parent = nullptr);
    ~CStorePlanTable() override;

    QTableWidget* grid() const { return m_grid; }
    bool hasBackground() const { return !m_background.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setColumnWidths();

    QPixmap m_background;
    QTableWidget* m_grid = nullptr;
};
