/*
 * Turns drops on the tour list into itemDroped signals and chooses the drop action, without adding
 * rows itself.
 */
#include "business/tvwalltourtree.h"

#include "base/translatedbox.h"
#include "business/tvwallservices.h"
#include "base/language.h"
#include "data/devicetreedrop.h"

#include <QDropEvent>

CMyTreeForChTour::CMyTreeForChTour(QWidget* parent)
    : QTreeWidget(parent)
{
    // Registration lets TREE_NODE_INFO travel through queued signal connections.
    qRegisterMetaType<TREE_NODE_INFO>("TREE_NODE_INFO");
}

CMyTreeForChTour::~CMyTreeForChTour() = default;

bool CMyTreeForChTour::handleDrop(const QMimeData* mime, const QObject* source)
{
    if (!m_dropAllowed) {
        halvex3::WarnKeys(this, "Prompt", QStringLiteral("Tip.Please select a channel!"));
        return false;
    }
    const treedrag::DropRows drop = treedrag::ReadDropRows(mime, source);
    if (!drop.accepted)
        return false;
    // Null rows and rows not at level 2 are skipped; the rest emit in the order the drop delivered
    // them.
    for (const auto& node : drop.rows)
        if (node && node->nLevel == 2)
            emit itemDroped(*node);
    return true;
}

void CMyTreeForChTour::dropEvent(QDropEvent* event)
{
    if (!handleDrop(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    // A move is chosen whenever the source offers it; otherwise the proposed action is accepted.
    if (event->possibleActions() & Qt::MoveAction) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}
