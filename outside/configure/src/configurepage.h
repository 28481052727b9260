// The component's one page: a configuration type and channel, Read, the
// record as editable hex with its size, Write, and the device's counts read
// (type 0) at each refresh.
#pragma once

#include "configure.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace configure {

// Size of the record of a configuration type, as the device plug-ins fill
// and read it; 0 for a type the page does not know.
int RecordSize(int type);

class ConfigurePage : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurePage(QWidget* parent, const QMap<QString, QString>& texts);

    void SetCallbacks(CONFIGURE_GET_PROC get, CONFIGURE_SET_PROC set, void* user);
    bool Refresh();
    bool Read();
    bool Write();

private:
    QString Text(const char* key, const char* english) const;
    void ShowRecord();

    QMap<QString, QString> m_texts;
    CONFIGURE_GET_PROC m_get = nullptr;
    CONFIGURE_SET_PROC m_set = nullptr;
    void* m_user = nullptr;
    // The record last read, and the one last written: a write's bytes stay
    // valid here until the next write.
    std::vector<uint8_t> m_record;
    std::vector<uint8_t> m_written;

    QSpinBox* m_type = nullptr;
    QSpinBox* m_channel = nullptr;
    QPushButton* m_read = nullptr;
    QPushButton* m_write = nullptr;
    QPlainTextEdit* m_hex = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace configure
