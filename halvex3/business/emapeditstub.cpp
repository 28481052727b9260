#include "business/emapeditstub.h"

#include "alarm/alarmpageservices.h"

CEMapEditStubPage::CEMapEditStubPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CEMapEditPage"));
}

void CEMapEditStubPage::onShowWaringMesaage()
{
    if (!m_changed)
        return;
    // Asks even when no save hook is set.
    if (alarmpages::Ask(this, "Tip.The map setting has changed,do you want to save now?") && m_save)
        m_save();
    m_changed = false;
}
