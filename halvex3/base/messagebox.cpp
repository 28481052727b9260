/*
 * Builds two title-dialog windows: a fixed-size notice whose label text setText replaces, and a
 * self-deleting tip that a 100 ms timer slides upward along the right edge of the primary screen's
 * work area. The tip reads the work area once and keeps its own geometry in m_tipRect, so each
 * step places it from its current size.
 */
#include "base/messagebox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>

CMessageDialog::CMessageDialog(QWidget* parent)
    : CTitleDialog(parent)
{
    setupUi();
}

CMessageDialog::~CMessageDialog() = default;

void CMessageDialog::setupUi()
{
    resize(370, 92);
    // Replaces the base's sheet: the notice has a plain light background.
    setStyleSheet("background:rgba(221, 218, 217, 255)");
    setWindowTitle("Dialog");
    m_labelText = new QLabel(this);
    m_labelText->setObjectName("m_labelText");
    m_labelText->setGeometry(QRect(40, 30, 291, 31));
    m_labelText->setText("TextLabel");
}

void CMessageDialog::setText(const QString& text)
{
    m_labelText->setText(text);
}

CTipMessageWidget::CTipMessageWidget(QWidget* parent)
    : CTitleDialog(parent)
{
    setupUi();
    // With this flag, closing the tip deletes it together with its member timer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    connect(&m_timer, &QTimer::timeout, this, &CTipMessageWidget::slot_TimerOut);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        m_workArea = screen->availableGeometry();
    // Captured before the first tick, so until a resize the slide uses the size left by setupUi.
    m_tipRect = geometry();
    if (!m_timer.isActive())
        m_timer.start(kStepInterval);
}

CTipMessageWidget::~CTipMessageWidget()
{
    m_timer.stop();
}

void CTipMessageWidget::setupUi()
{
    m_content = new QWidget(this);
    m_content->resize(300, 160);
    m_content->setMinimumSize(300, 160);
    m_textEdit = new QTextEdit(m_content);
    m_textEdit->setObjectName("textEdit");
    m_textEdit->setGeometry(QRect(0, 30, 300, 80));
    m_textEdit->setFixedSize(300, 80);
    m_textEdit->setStyleSheet("border:0px;\nbackground:rgba(221, 218, 217, 0)");
    // On the document, so the alignment outlives every new message text.
    QTextOption justified = m_textEdit->document()->defaultTextOption();
    justified.setAlignment(Qt::AlignJustify);
    m_textEdit->document()->setDefaultTextOption(justified);
    contentLayout()->addWidget(m_content);
}

void CTipMessageWidget::SetMessage(const QString& text)
{
    m_textEdit->setText(text);
}

void CTipMessageWidget::slot_Closewindow()
{
    done(0);
}

void CTipMessageWidget::resizeEvent(QResizeEvent* event)
{
    // A resize during the slide changes the rise of every later step.
    m_tipRect = geometry();
    CTitleDialog::resizeEvent(event);
}

void CTipMessageWidget::slot_TimerOut()
{
    // QRect::right()/bottom() are the last pixel column and row of the area.
    const int x = m_workArea.right() - m_tipRect.width();
    // The tip rises by height/20 pixels per step, rounded down, with its left edge at the work
    // area's last column minus its width. A 160-pixel tip has its top 8 pixels above the bottom
    // after step 1 and 160 above after step 20.
    const int y = m_workArea.bottom() - (m_tipRect.height() / kSteps) * step;
    move(x, y);
    // The timer stops once step 20 is placed; step then holds 21, which nextStep reports.
    if (step == kSteps)
        m_timer.stop();
    ++step;
}
