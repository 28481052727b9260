// Runs language steps in a fresh process (the language table is
// process-wide): "set:<path>" calls CPanegrid::SetLanguageFile, "build" builds
// a live grid and prints its tool bar labels on one line, "|"-separated.
#include "monitortoolbar.h"
#include "panegrid.h"

#include <QApplication>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString step = QString::fromUtf8(argv[i]);
        if (step.startsWith(QLatin1String("set:"))) {
            CPanegrid::SetLanguageFile(step.mid(4));
        } else if (step == QLatin1String("build")) {
            CPanegrid grid(nullptr, WND_MONITOR, 4);
            auto* bar = grid.findChild<CMonitorToolBar*>();
            QStringList labels;
            for (const char* name : {"stopBtn", "captureBtn", "recordBtn", "audioBtn", "moreBtn"})
                labels << bar->Button(name)->text();
            std::printf("%s\n", labels.join(QLatin1Char('|')).toUtf8().constData());
        } else {
            return 2;
        }
    }
    return 0;
}
