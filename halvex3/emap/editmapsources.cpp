/*
 * Implements the dialog that picks, names and describes a map picture and copies it into the maps
 * folder. setupUi builds the form into a grid, and the constructor labels it through Text keys and
 * wires the on_* slots by object name. Browse fills the read-only path field. OK checks the three
 * fields, finds a free file name in MapsDir and copies the picture there. It then replaces m_file
 * with that bare name before accepting.
 */
#include "emap/editmapsources.h"

#include "base/translatedbox.h"
#include "data/datapaths.h"

#include "emap/emapdocument.h"
#include "emap/emapservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>

void Ui_CEditMapSources::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("CEditMapSources"));
    dialog->resize(472, 223);
    // The rows are the path with Browse, the name, the description, and then a spacer that pushes
    // OK and Cancel to the right. The object names browse, ok and cancel are what
    // connectSlotsByName matches to the on_* slots.
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 0);
    filepath = new QLineEdit(dialog);
    filepath->setObjectName(QStringLiteral("filepath"));
    filepath->setContextMenuPolicy(Qt::NoContextMenu);
    gridLayout->addWidget(filepath, 0, 1, 1, 2);
    browse = new QPushButton(dialog);
    browse->setObjectName(QStringLiteral("browse"));
    gridLayout->addWidget(browse, 0, 3);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 1, 0);
    mapName = new QLineEdit(dialog);
    mapName->setObjectName(QStringLiteral("mapName"));
    mapName->setContextMenuPolicy(Qt::NoContextMenu);
    gridLayout->addWidget(mapName, 1, 1, 1, 3);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gridLayout->addWidget(label_3, 2, 0);
    description = new QTextEdit(dialog);
    description->setObjectName(QStringLiteral("description"));
    description->setContextMenuPolicy(Qt::NoContextMenu);
    gridLayout->addWidget(description, 2, 1, 1, 3);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 3, 1);
    ok = new QPushButton(dialog);
    ok->setObjectName(QStringLiteral("ok"));
    gridLayout->addWidget(ok, 3, 2);
    cancel = new QPushButton(dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    gridLayout->addWidget(cancel, 3, 3);
    dialog->setWindowTitle(QCoreApplication::translate("CEditMapSources", "Form"));
}

CEditMapSources::CEditMapSources(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui_CEditMapSources)
{
    m_ui->setupUi(this);
    QMetaObject::connectSlotsByName(this);
    // Disabled, so the path only comes from Browse.
    m_ui->filepath->setEnabled(false);
    m_ui->label->setText(Text("Emap.Picture Path:"));
    m_ui->browse->setText(Text("Emap.Browse"));
    m_ui->label_2->setText(Text("Emap.Picture Name:"));
    m_ui->label_3->setText(Text("Emap.Picture Discribe:"));
    m_ui->ok->setText(Text("Emap.OK"));
    m_ui->cancel->setText(Text("Emap.Cancel"));
}

CEditMapSources::~CEditMapSources()
{
    delete m_ui;
}

void CEditMapSources::on_browse_clicked()
{
    m_ui->filepath->setText(emap::OpenFile(this, Text("Emap.Browse"), QDir::currentPath(),
                                           tr("Images (*.png *.xpm *.jpg *.bmp)")));
}

void CEditMapSources::warn(const char* key)
{
    halvex3::Warn(this, Text("System.Prompt"), Text(key));
}

void CEditMapSources::on_ok_clicked()
{
    m_file = m_ui->filepath->text();
    m_name = m_ui->mapName->text();
    m_description = m_ui->description->toPlainText();
    // The fields are stored before any check, so a rejected OK still leaves them in the members.
    // The checks run path, then name, then file-name rules, and each stops at the first failure
    // with a warning.
    if (m_file.isEmpty()) {
        warn("Tip.The path of picture is empty!");
        return;
    }
    if (m_name.isEmpty()) {
        warn("Tip.The name of picture is empty!");
        return;
    }
    const QString base = QFileInfo(m_file).fileName();
    if (!emap::IsBareFileName(base)) {
        warn("Tip.The file name of the picture is not allowed!");
        return;
    }
    const QString folder = emap::MapsDir();
    // A picture already in the folder under that name stays; the new one
    // gets a name of its own, so each entry shows its own picture.
    QString target = base;
    const QFileInfo parts(base);
    const QString stem = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : QStringLiteral(".") + parts.suffix();
    // A name counts as taken when a file or a symlink, even a dangling one, sits at that path. For
    // example, a taken plan.png gives plan_1.png, then plan_2.png, and a name with no suffix,
    // plan, gives plan_1.
    for (int n = 1; QFileInfo::exists(folder + QLatin1Char('/') + target) ||
                    QFileInfo(folder + QLatin1Char('/') + target).isSymLink();
         ++n) {
        // Gives up after 100000 tries, with the same warning as a failed copy.
        if (n > 100000) {
            warn("Tip.Copy the picture failed!");
            return;
        }
        target = stem + QStringLiteral("_") + QString::number(n) + suffix;
    }
    if (!halvex3::MakePrivateDir(folder) || !halvex3::CopyToPrivateFile(m_file, folder + QLatin1Char('/') + target)) {
        warn("Tip.Copy the picture failed!");
        return;
    }
    // From here on m_file is the bare name inside the maps folder, no longer the source path.
    m_file = target;
    accept();
}

void CEditMapSources::on_cancel_clicked()
{
    reject();
}
