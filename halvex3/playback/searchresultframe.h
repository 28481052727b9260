// The centre of the playback window while a search page is current: what was
// searched (channel and span), one row per recording or picture found, and
// the buttons that act on the checked rows. The search pages fill the rows
// themselves; the frame keeps the header, the check-all button and the
// labels, and turns its buttons into signals.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class CSplitter;

namespace Ui {
struct CSearchResultFrame {
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* m_lbSearch = nullptr;
    QFrame* top = nullptr;
    QLabel* m_lbSearchChn = nullptr;
    QLabel* m_lbChannel = nullptr;
    QLabel* m_lbSearchTime = nullptr;
    QLabel* m_lbTime = nullptr;
    QToolButton* m_btnSelAll = nullptr;
    QToolButton* m_btnPlayAll = nullptr;
    QToolButton* m_btnDownLoad = nullptr;
    QFrame* line = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* bottom = nullptr;
    CSplitter* m_splitter = nullptr;
    QLabel* m_headerNO = nullptr;
    QLabel* m_headerFile = nullptr;
    QLabel* m_headerPlay = nullptr;
    QTableWidget* m_tableWidget = nullptr;
    void setupUi(QFrame* form);
};
} // namespace Ui

class CSearchResultFrame : public QFrame {
    Q_OBJECT
public:
    explicit CSearchResultFrame(QWidget* parent = nullptr);
    ~CSearchResultFrame() override;

    QTableWidget* GetTable() const;
    const Ui::CSearchResultFrame& form() const { return *ui; }

signals:
    void playAll();
    void dowloadAll();
    void tableCellClicked(int row, int column);

public slots:
    void onSearched(long devId, int channel, QString text);
    void onSelectAll(bool checked);
    void onTableCellClick(int row, int column);
    void onMultiChecked(bool multi);
    void setSearchMode(int item);
    void resizeHeader(int pos, int index);
    void resizeHeader(QList<int>& sizes, bool fixWidth);
    void resizeHeader(QList<int>& sizes);

private:
    Ui::CSearchResultFrame* ui = nullptr;
};

// The links of one result row: play, and download when asked for.
class COpratingCell : public QWidget {
    Q_OBJECT
public:
    COpratingCell(int row, QWidget* parent, bool withDownload);

    QToolButton* playLink() const { return m_btnPlay; }
    QToolButton* downloadLink() const { return m_btnDown; }

signals:
    void play(int row);
    void download(int row);

public slots:
    void onPlay();
    void onDowload();

private:
    QToolButton* m_btnPlay = nullptr;
    QToolButton* m_btnDown = nullptr;
    int m_row = 0;
};
