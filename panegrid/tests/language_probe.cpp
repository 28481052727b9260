// Runs language steps in a fresh process (the language table is
// process-wide): "set:<path>" calls CPanegrid::SetLanguageFile, "build" builds
// a live grid and prints its tool bar labels on one line, "|"-separated;
// "fit:<width>" shows a live grid that wide and prints "fit|" and the names
// of the bar's buttons narrower than their text needs ("bar" when the
// buttons together are wider than the bar).
#include "monitortoolbar.h"
#include "panegrid.h"

#include <QApplication>
#include <QLayout>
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
        } else if (step.startsWith(QLatin1String("fit:"))) {
            CPanegrid grid(nullptr, WND_MONITOR, 4);
            grid.resize(step.mid(4).toInt(), 400);
            grid.show();
            QApplication::processEvents();
            auto* bar = grid.findChild<CMonitorToolBar*>();
            QStringList cut;
            for (QToolButton* b : bar->findChildren<QToolButton*>()) {
                if (!b->text().isEmpty() && b->width() < b->sizeHint().width())
                    cut << b->objectName();
            }
            if (bar->layout()->minimumSize().width() > bar->width())
                cut << QStringLiteral("bar");
            std::printf("fit|%s\n", cut.join(QLatin1Char(',')).toUtf8().constData());
        } else {
            return 2;
        }
    }
    return 0;
}
