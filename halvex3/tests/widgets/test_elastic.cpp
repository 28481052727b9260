#include "base/widgets/elasticwnd.h"
#include "widgettest.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// A panel with a title of the given kind and a content label, in a window.
struct Panel {
    QWidget top;
    CElasticWnd* wnd = nullptr;
    CEladticTitle* title = nullptr;
    QLabel* content = nullptr;

    explicit Panel(int plain)
    {
        auto* layout = new QVBoxLayout(&top);
        wnd = new CElasticWnd;
        layout->addWidget(wnd);
        title = new CEladticTitle("Devices", plain);
        content = new QLabel("content");
        wnd->setTitleWidget(title);
        wnd->setWidget(content);
        wnd->setExpanded(false);
        top.resize(240, 120);
    }
};

} // namespace

TEST(ElasticWnd, TitleClicksFoldAndUnfold)
{
    Panel p(0);
    ASSERT_TRUE(wt::Show(p.top));
    QSignalSpy expanded(p.wnd, &CElasticWnd::expanded);
    QSignalSpy active(p.wnd, &CElasticWnd::sig_activeWidget);
    EXPECT_TRUE(p.content->isHidden());

    wt::Click(p.title, {30, 10});
    EXPECT_FALSE(p.content->isHidden());
    EXPECT_TRUE(p.title->isChecked());
    ASSERT_EQ(expanded.count(), 1);
    EXPECT_EQ(expanded.at(0).at(0).value<QWidget*>(), p.wnd);

    wt::Click(p.title, {30, 10});
    EXPECT_TRUE(p.content->isHidden());
    EXPECT_FALSE(p.title->isChecked());
    EXPECT_EQ(expanded.count(), 1);  // only an opening announces itself
    EXPECT_EQ(active.count(), 2);

    // A right click changes neither panel nor arrow.
    wt::Click(p.title, {30, 10}, Qt::RightButton);
    EXPECT_TRUE(p.content->isHidden());
    EXPECT_FALSE(p.title->isChecked());
    EXPECT_EQ(active.count(), 2);

    // setExpanded is silent.
    p.wnd->setExpanded(true);
    EXPECT_FALSE(p.content->isHidden());
    EXPECT_TRUE(p.title->isChecked());
    EXPECT_EQ(expanded.count(), 1);
    EXPECT_EQ(active.count(), 2);
}

TEST(ElasticWnd, LockedStaysOpenNotFoldableAnnouncesEveryClick)
{
    {
        Panel p(1);
        p.wnd->setDefaultExpanded(true);
        ASSERT_TRUE(wt::Show(p.top));
        QSignalSpy expanded(p.wnd, &CElasticWnd::expanded);
        QSignalSpy active(p.wnd, &CElasticWnd::sig_activeWidget);
        QList<bool> arrows;
        for (int i = 0; i < 3; ++i) {
            wt::Click(p.title, {30, 10});
            arrows.append(p.title->isChecked());
            EXPECT_FALSE(p.content->isHidden());
        }
        EXPECT_EQ(arrows, (QList<bool>{false, true, false}));  // the arrow still flips
        EXPECT_EQ(active.count(), 3);
        EXPECT_EQ(expanded.count(), 0);
    }
    {
        Panel p(1);
        p.wnd->setExpandable(false);
        ASSERT_TRUE(wt::Show(p.top));
        QSignalSpy expanded(p.wnd, &CElasticWnd::expanded);
        for (int i = 0; i < 3; ++i) {
            wt::Click(p.title, {30, 10});
            EXPECT_FALSE(p.content->isHidden());
        }
        EXPECT_EQ(expanded.count(), 3);
    }
}

TEST(ElasticWnd, ReplacedTitleAndContentAreDeleted)
{
    CElasticWnd wnd;
    QPointer<QLabel> oldTitle = new QLabel("a");
    QPointer<QLabel> oldContent = new QLabel("b");
    wnd.setTitleWidget(oldTitle);
    wnd.setWidget(oldContent);
    wnd.setTitleWidget(new QLabel("c"));
    wnd.setWidget(new QLabel("d"));
    EXPECT_TRUE(oldTitle.isNull());
    EXPECT_TRUE(oldContent.isNull());
}

// The arrow's colour at a pixel that only the open (down) triangle covers
// and at one that only the folded (right) triangle covers; dy is 1 for the
// picture look, whose triangles sit one pixel lower.
TEST(EladticTitle, ArrowCornersAndColours)
{
    struct Case {
        int plain;
        bool setText;
        QColor colour;
        int dy;
    };
    for (const Case& c : {Case{1, false, QColor(Qt::black), 0}, Case{0, false, QColor(Qt::gray), 1},
                          Case{0, true, QColor(Qt::black), 0}}) {
        SCOPED_TRACE(c.plain * 10 + c.setText);
        QWidget top;
        auto* layout = new QVBoxLayout(&top);
        auto* title = new CEladticTitle("Tools", c.plain);
        layout->addWidget(title);
        int labelWidth = 0;
        if (c.setText) {
            // Trailing spaces keep the glyphs clear of the arrow, which the
            // text label reaches in the picture form's 10-pixel inset.
            title->setText("Longer tools    ");
            labelWidth = title->textLabel()->width();
        }
        top.resize(200, 40);
        ASSERT_TRUE(wt::Show(top));
        const int w = title->width();
        const QPoint openOnly(w - 15, 8 + c.dy);
        const QPoint foldedOnly(w - 14, 11 + c.dy);

        QImage img = wt::Grab(title);
        EXPECT_NE(img.pixelColor(openOnly), c.colour);
        EXPECT_EQ(img.pixelColor(foldedOnly), c.colour);
        title->setChecked(true);
        img = wt::Grab(title);
        EXPECT_EQ(img.pixelColor(openOnly), c.colour);
        EXPECT_NE(img.pixelColor(foldedOnly), c.colour);
        if (c.setText) {
            EXPECT_EQ(title->plain(), 1);
            EXPECT_TRUE(title->textLabel()->font().bold());
            EXPECT_EQ(title->width(), labelWidth + 18);
        }
    }
}

TEST(EladticTitle, PictureLookShowsItsBackground)
{
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* picture = new CEladticTitle("a", 0);
    auto* plain = new CEladticTitle("b", 1);
    layout->addWidget(picture);
    layout->addWidget(plain);
    top.resize(200, 60);
    ASSERT_TRUE(wt::Show(top));
    // The drawn title picture is a dark blue band.
    const QColor bg = wt::Grab(picture).pixelColor(100, 2);
    EXPECT_GT(bg.blue(), bg.red() + 40) << bg.name().toStdString();
    EXPECT_NE(wt::Grab(plain).pixelColor(100, 2), bg);
}

namespace {

struct Box {
    QWidget top;
    CMyToolBox* box = nullptr;
    QList<QWidget*> pages;

    Box()
    {
        auto* layout = new QVBoxLayout(&top);
        box = new CMyToolBox;
        layout->addWidget(box);
        for (const char* name : {"Devices", "Users", "Plans"}) {
            auto* page = new QLabel(name);
            pages.append(page);
            box->addItem(name, page);
        }
        top.resize(220, 300);
    }
};

QList<QVariant> Names(const QSignalSpy& pages, const QSignalSpy& indexes)
{
    QList<QVariant> out;
    for (int i = 0; i < pages.count(); ++i)
        out << QVariant::fromValue(pages.at(i).at(0).value<QWidget*>()) << indexes.at(i).at(0);
    return out;
}

} // namespace

TEST(MyToolBox, PressesSwitchPagesAndReopenTheOpenOne)
{
    Box b;
    ASSERT_TRUE(wt::Show(b.top));
    for (QWidget* page : b.pages)
        EXPECT_TRUE(page->isHidden());
    EXPECT_EQ(b.box->currentIndex(), -1);

    QSignalSpy changingPage(b.box, qOverload<QWidget*>(&CMyToolBox::currentItemChanging));
    QSignalSpy changingIndex(b.box, qOverload<int>(&CMyToolBox::currentItemChanging));
    QSignalSpy changedPage(b.box, qOverload<QWidget*>(&CMyToolBox::currentItemChanged));
    QSignalSpy changedIndex(b.box, qOverload<int>(&CMyToolBox::currentItemChanged));

    wt::Click(b.box->button(1), {20, 10});
    EXPECT_FALSE(b.pages[1]->isHidden());
    EXPECT_TRUE(b.box->button(1)->isChecked());
    EXPECT_EQ(b.box->currentIndex(), 1);
    EXPECT_EQ(Names(changingPage, changingIndex), (QList<QVariant>{QVariant::fromValue<QWidget*>(nullptr), -1}));

    wt::Click(b.box->button(2), {20, 10});
    EXPECT_TRUE(b.pages[1]->isHidden());
    EXPECT_FALSE(b.pages[2]->isHidden());

    // The open page pressed again: all four name the same page and index.
    wt::Click(b.box->button(2), {20, 10});
    EXPECT_FALSE(b.pages[2]->isHidden());
    const auto page2 = QVariant::fromValue<QWidget*>(b.pages[2]);
    EXPECT_EQ(Names(changingPage, changingIndex).mid(4), (QList<QVariant>{page2, 2}));
    EXPECT_EQ(Names(changedPage, changedIndex).mid(4), (QList<QVariant>{page2, 2}));

    // -1 closes silently; the next press still names the page closed so.
    const int before = changedIndex.count();
    b.box->setCurrentItem(-1);
    EXPECT_TRUE(b.pages[2]->isHidden());
    EXPECT_EQ(changedIndex.count(), before);
    EXPECT_EQ(changingIndex.count(), before);
    wt::Click(b.box->button(0), {20, 10});
    EXPECT_EQ(Names(changingPage, changingIndex).mid(6), (QList<QVariant>{page2, 2}));
    EXPECT_EQ(Names(changedPage, changedIndex).mid(6),
              (QList<QVariant>{QVariant::fromValue<QWidget*>(b.pages[0]), 0}));

    // A widget that is not one of the buttons is ignored; so is an index past the end.
    b.box->setCurrentItem(b.pages[1]);
    b.box->setCurrentItem(7);
    EXPECT_EQ(changedIndex.count(), 4);
    EXPECT_EQ(b.box->currentIndex(), 0);
}

TEST(MyToolBox, OpenButtonShowsTheDrawerPicture)
{
    Box b;
    ASSERT_TRUE(wt::Show(b.top));
    b.box->setCurrentItem(0);
    const QImage open = wt::Grab(b.box->button(0));
    const QImage closed = wt::Grab(b.box->button(1));
    // Hover picture (blue) under the open one, the gray gradient under the other.
    const QColor o = open.pixelColor(5, 5);
    const QColor c = closed.pixelColor(5, 5);
    EXPECT_GT(o.blue(), o.red() + 60) << o.name().toStdString();
    EXPECT_LT(std::abs(c.blue() - c.red()), 10) << c.name().toStdString();
    // The arrow: white at its tip region, near the right end.
    const int w = b.box->button(0)->width();
    bool arrow = false;
    for (int x = w - 18; x < w - 10; ++x)
        arrow = arrow || open.pixelColor(x, 15) == QColor(Qt::white);
    EXPECT_TRUE(arrow);
}
