/*
 * Builds the configuration page and moves records between it and the host's callbacks. The
 * constructor lays out the widgets and wires the two buttons to Read and Write, and Text picks
 * each label from the language map or its English default. Refresh reads type 0 into a 24-byte
 * buffer and shows four little-endian counts. Read sizes a zeroed buffer by RecordSize, fills it
 * through the read callback and shows it as spaced hex. Write turns the edited hex back into bytes
 * of that same size and sends them through the write callback. Until SetCallbacks supplies the
 * callbacks, Refresh, Read and Write fail.
 */
#include "configurepage.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

namespace configure {

int RecordSize(int type)
{
    switch (type) {
    case 0: return 24;
    case 1: return 1152;
    case 2: return 1092;
    case 7: return 11268;
    case 21: return 512;
    case 22: return 108;
    case 23: return 8 + 32 * 72;
    case 24: return 8 + 32 * 280;
    case 25: return 42888;
    case 26: return 283408;
    case 28: return 224;
    // Types missing from the table give 0, such as 3 within the spin box's 1..28 range. Read and
    // Write then fail without calling back.
    default: return 0;
    }
}

namespace {

int32_t Le32(const uint8_t* p)
{
    // Assembles four bytes, lowest first: 10 00 00 00 gives 16.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

ConfigurePage::ConfigurePage(QWidget* parent, const QMap<QString, QString>& texts) : QWidget(parent), m_texts(texts)
{
    // The object names set on the page and its widgets are what the tests look up with findChild.
    setObjectName(QStringLiteral("ConfigurePage"));
    auto* grid = new QGridLayout(this);
    auto* typeLabel = new QLabel(Text("Configure.Type", "Configuration type:"), this);
    m_type = new QSpinBox(this);
    m_type->setObjectName(QStringLiteral("type"));
    m_type->setRange(1, 28);
    auto* channelLabel = new QLabel(Text("Configure.Channel", "Channel:"), this);
    m_channel = new QSpinBox(this);
    m_channel->setObjectName(QStringLiteral("channel"));
    m_channel->setRange(-1, 255);
    m_read = new QPushButton(Text("Configure.Read", "Read"), this);
    m_read->setObjectName(QStringLiteral("read"));
    m_write = new QPushButton(Text("Configure.Write", "Write"), this);
    m_write->setObjectName(QStringLiteral("write"));
    m_hex = new QPlainTextEdit(this);
    m_hex->setObjectName(QStringLiteral("hex"));
    m_size = new QLabel(this);
    m_size->setObjectName(QStringLiteral("size"));
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("counts"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    grid->addWidget(m_counts, 0, 0, 1, 4);
    grid->addWidget(typeLabel, 1, 0);
    grid->addWidget(m_type, 1, 1);
    grid->addWidget(channelLabel, 1, 2);
    grid->addWidget(m_channel, 1, 3);
    grid->addWidget(m_hex, 2, 0, 1, 4);
    grid->addWidget(m_size, 3, 0);
    grid->addWidget(m_status, 3, 1);
    grid->addWidget(m_read, 3, 2);
    grid->addWidget(m_write, 3, 3);
    connect(m_read, &QPushButton::clicked, this, [this] { Read(); });
    connect(m_write, &QPushButton::clicked, this, [this] { Write(); });
}

QString ConfigurePage::Text(const char* key, const char* english) const
{
    const QString text = m_texts.value(QString::fromLatin1(key));
    // An empty text falls back to English, whether the key is absent or present with nothing after
    // '='.
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

void ConfigurePage::SetCallbacks(CONFIGURE_GET_PROC get, CONFIGURE_SET_PROC set, void* user)
{
    m_get = get;
    m_set = set;
    m_user = user;
}

bool ConfigurePage::Refresh()
{
    if (!m_get)
        return false;
    // 24 bytes is the size RecordSize gives type 0. The buffer is zeroed, so a callback that fills
    // less leaves counts of 0.
    uint8_t info[24] = {};
    const int r = m_get(0, 0, 0, info, m_user, 0);
    if (r != 0) {
        m_counts->setText(Text("Configure.No device", "No device information"));
        return false;
    }
    // The counts sit at offsets 0, 4, 8 and 12, and the last 8 bytes are not shown.
    m_counts->setText(Text("Configure.Counts", "Channels %1, alarm inputs %2, alarm outputs %3, IP channels %4")
                          .arg(Le32(info))
                          .arg(Le32(info + 4))
                          .arg(Le32(info + 8))
                          .arg(Le32(info + 12)));
    return true;
}

bool ConfigurePage::Read()
{
    const int size = RecordSize(m_type->value());
    if (!m_get || size <= 0) {
        m_status->setText(Text("Configure.Failed", "Failed"));
        return false;
    }
    // Zero-filled, so bytes the callback does not write show as 00.
    std::vector<uint8_t> record(size_t(size), 0);
    const int r = m_get(m_type->value(), m_channel->value(), 0, record.data(), m_user, 0);
    if (r != 0) {
        m_status->setText(Text("Configure.Failed", "Failed"));
        return false;
    }
    // The record and its hex are replaced only after a successful read, so a failed read leaves
    // the previous record on screen.
    m_record = std::move(record);
    ShowRecord();
    m_status->setText(Text("Configure.Done", "Done"));
    return true;
}

void ConfigurePage::ShowRecord()
{
    // toHex(' ') writes each byte as two lower-case digits separated by spaces, such as "10 20
    // 00".
    m_hex->setPlainText(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(m_record.data()),
                                                       qsizetype(m_record.size()))
                                                .toHex(' ')));
    m_size->setText(QString::number(m_record.size()));
}

bool ConfigurePage::Write()
{
    const int size = RecordSize(m_type->value());
    QString digits = m_hex->toPlainText();
    // Whitespace is stripped before decoding, including the spaces ShowRecord put between bytes.
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    // Both counts must match. Type 22 needs 216 digits, giving 108 bytes. "zz" leaves 2 digits and
    // decodes to nothing, so nothing is sent.
    if (!m_set || size <= 0 || bytes.size() != size || digits.size() != 2 * size) {
        m_status->setText(Text("Configure.Failed", "Failed"));
        return false;
    }
    // The callback gets a pointer into m_written rather than into the local QByteArray.
    m_written.assign(bytes.begin(), bytes.end());
    const int r = m_set(m_type->value(), m_channel->value(), m_written.data(), m_user, 0);
    m_status->setText(r == 0 ? Text("Configure.Done", "Done") : Text("Configure.Failed", "Failed"));
    return r == 0;
}

} // namespace configure
