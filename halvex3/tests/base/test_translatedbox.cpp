// The pages' one warning box and one question box.
#include "base/translatedbox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// What a shown box looked like, and the key that ended it.
struct Shown {
    int count = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    QStringList buttons;
    QString defaultButton;
};

// Answers the next modal box with `key` once it is up (checked every 10 ms,
// for at most 5 s: a box that never comes leaves `shown.count` at 0).
void AnswerNextBox(Shown& shown, Qt::Key key)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, &shown, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (++*tries > 500)
                timer->deleteLater();
            return;
        }
        ++shown.count;
        shown.icon = box->icon();
        shown.title = box->windowTitle();
        shown.text = box->text();
        for (QAbstractButton* b : box->buttons())
            shown.buttons << b->text();
        if (box->defaultButton())
            shown.defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, key);
        timer->deleteLater();
    });
    timer->start(10);
}

} // namespace

TEST(TranslatedBox, TheAnswersTakeThePlaceOfTheBoxes)
{
    QStringList calls;
    halvex3::BoxAnswers().warn = [&](QWidget*, QMessageBox::Icon icon, const QString& t, const QString& x) {
        calls << QString::number(int(icon)) + ":" + t + "|" + x;
    };
    halvex3::Warn(nullptr, "T", "one");
    halvex3::Warn(nullptr, "T", "two", QMessageBox::Critical);
    EXPECT_EQ(calls, QStringList({QString::number(int(QMessageBox::Warning)) + ":T|one",
                                  QString::number(int(QMessageBox::Critical)) + ":T|two"}));

    int asked = 0;
    halvex3::BoxAnswers().ask = [&](QWidget*, const QString&, const QString&) { return ++asked; };
    EXPECT_TRUE(halvex3::Ask(nullptr, "T", "q"));
    EXPECT_EQ(asked, 1);
    halvex3::BoxAnswers() = {};
}

TEST(TranslatedBox, WithoutAnswerTheBoxesAreShownAndAnswered)
{
    Shown warning;
    AnswerNextBox(warning, Qt::Key_Return);
    halvex3::Warn(nullptr, "Title", "Text", QMessageBox::Critical);
    EXPECT_EQ(warning.count, 1);
    EXPECT_EQ(warning.icon, QMessageBox::Critical);
    EXPECT_EQ(warning.title, "Title");
    EXPECT_EQ(warning.text, "Text");
    EXPECT_EQ(warning.buttons, QStringList({"OK"}));

    // A question: "OK" is the default (Return), Escape is "Cancel".
    struct Case {
        Qt::Key key;
        bool answer;
    } cases[] = {{Qt::Key_Return, true}, {Qt::Key_Escape, false}};
    for (const Case& c : cases) {
        Shown question;
        AnswerNextBox(question, c.key);
        EXPECT_EQ(halvex3::Ask(nullptr, "Title", "Sure?"), c.answer) << c.key;
        EXPECT_EQ(question.count, 1);
        EXPECT_EQ(question.icon, QMessageBox::Warning);
        EXPECT_EQ(question.buttons.size(), 2);
        EXPECT_TRUE(question.buttons.contains("OK") && question.buttons.contains("Cancel"));
        EXPECT_EQ(question.defaultButton, "OK");
    }
}
