// The five entries of the component over one page per process.
#include "configure.h"
#include "configurepage.h"

#include <QFile>
#include <QPointer>
#include <QRect>
#include <QTextStream>

#include "halvex/export_guard.h"

namespace {

// Texts of the last language file loaded. The page copies them when it is built, so a language set
// after Configure_Init does not reach the page that already exists.
QMap<QString, QString> g_texts;
QPointer<configure::ConfigurePage> g_page;
// The callbacks and the user value are kept here as well as in the page, so a page built by a
// later Configure_Init still receives the ones set before it.
CONFIGURE_GET_PROC g_get = nullptr;
CONFIGURE_SET_PROC g_set = nullptr;
void* g_user = nullptr;

// The [String] section of a language file, keys "Configure.*" only.
QMap<QString, QString> LoadTexts(const QString& path)
{
    QMap<QString, QString> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return texts;
    QTextStream in(&file);
    bool strings = false;
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1Char('['))) {
            // Every section header resets the flag, so only lines under [String] and before the
            // next header count.
            strings = line.trimmed() == QStringLiteral("[String]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The test eq > 0 refuses a line that starts with '=' and skips a line with no '='. A
        // later duplicate key replaces the earlier one.
        if (strings && eq > 0 && line.startsWith(QStringLiteral("Configure.")))
            texts.insert(line.left(eq), line.mid(eq + 1));
    }
    return texts;
}

} // namespace

bool Configure_Language(QString path)
{
    return halvex::GuardExport(false, [&]() -> bool {
        g_texts = LoadTexts(path);
        // The texts load first. A missing file therefore leaves an empty map, so the built-in
        // English is used, and the call reports false.
        return QFile::exists(path);
    });
}

bool Configure_Init(QWidget* parent)
{
    return halvex::GuardExport(false, [&]() -> bool {
        if (!parent)
            return false;
        // A second call with the same parent keeps the page. Another parent deletes the old page
        // and builds a new one there.
        if (g_page) {
            if (g_page->parentWidget() == parent)
                return true;
            delete g_page;
        }
        g_page = new configure::ConfigurePage(parent, g_texts);
        g_page->SetCallbacks(g_get, g_set, g_user);
        g_page->hide();
        return true;
    });
}

bool Configure_SetCallbackFunc(void* get, void* set, unsigned long user)
{
    return halvex::GuardExport(false, [&]() -> bool {
        g_get = reinterpret_cast<CONFIGURE_GET_PROC>(get);
        g_set = reinterpret_cast<CONFIGURE_SET_PROC>(set);
        // The integer is turned back into a pointer through uintptr_t, so the callbacks receive
        // the address the host packed into it.
        g_user = reinterpret_cast<void*>(static_cast<uintptr_t>(user));
        if (g_page)
            g_page->SetCallbacks(g_get, g_set, g_user);
        return true;
    });
}

bool Configure_Refresh()
{
    return halvex::GuardExport(false, [&]() -> bool {
        return g_page && g_page->Refresh();
    });
}

bool Configure_MoveWindow(QRect* rect, bool show)
{
    return halvex::GuardExport(false, [&]() -> bool {
        if (!g_page || !rect)
            return false;
        // Only the rectangle's size is used, and the page sits at its parent's origin.
        g_page->setGeometry(QRect(QPoint(0, 0), rect->size()));
        g_page->setVisible(show);
        return true;
    });
}
