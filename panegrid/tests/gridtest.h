// Helpers of the grid tests: a shown grid of a fixed size, its panes and
// surfaces by index, the grid layout in use, settled geometry.
#pragma once

#include "monitortoolbar.h"
#include "panegrid.h"
#include "subwidget.h"
#include "videowidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

// A grid inside a host window, as the program places it: in a page's layout
// (the grid's own layouts limit it to their maximum size, which is small
// until panes are shown).
struct GridHost {
    std::unique_ptr<QWidget> host;
    CPanegrid* grid = nullptr;
    CPanegrid* operator->() const { return grid; }
    CPanegrid& operator*() const { return *grid; }
    CPanegrid* get() const { return grid; }
};

inline GridHost MakeGrid(_WND_TYPE type, int panes, QSize size = QSize(960, 745))
{
    GridHost h;
    h.host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(h.host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    h.grid = new CPanegrid(h.host.get(), type, panes);
    layout->addWidget(h.grid);
    h.host->resize(size);
    h.host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(h.host.get()));
    return h;
}

// Lets pending layout requests run so geometries are final.
inline void Settle(QWidget* w)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        for (QWidget* x = w; x; x = x->parentWidget()) {
            if (x->layout())
                x->layout()->activate();
        }
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::processEvents();
}

inline QSubWidget* Surface(CPanegrid& g, int i)
{
    return static_cast<QSubWidget*>(static_cast<QWidget*>(g.GetHWND(i)));
}

inline CVideoWidget* Pane(CPanegrid& g, int i)
{
    QSubWidget* s = Surface(g, i);
    return s ? static_cast<CVideoWidget*>(s->parentWidget()) : nullptr;
}

// The grid layout the panes sit in now (it is replaced at every re-layout).
inline QGridLayout* GridLayoutOf(CPanegrid& g)
{
    QLayout* main = g.layout();
    for (int i = 0; i < main->count(); ++i) {
        if (auto* gl = qobject_cast<QGridLayout*>(main->itemAt(i)->layout()))
            return gl;
    }
    return nullptr;
}

inline CMonitorToolBar* ToolBar(CPanegrid& g)
{
    return g.findChild<CMonitorToolBar*>();
}

inline QColor Pixel(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

// First argument of every recorded emission.
inline QList<int> Ints(const QSignalSpy& spy, int arg = 0)
{
    QList<int> out;
    for (const auto& call : spy)
        out.append(call.at(arg).toInt());
    return out;
}
