/*
 * Registers two factories in the business page container, one for the TV-wall option panel and one
 * for the TV-wall page; each builds a new widget under the parent it is given.
 */
#include "business/tvwallentry.h"

#include "business/busmanagepage.h"
#include "business/tvwalloption.h"
#include "business/tvwallpage.h"

void InstallTvWallPages()
{
    BUS_PAGE_FACTORIES& f = BusPageFactories();
    f.tvWallOption = [](QWidget* parent) -> QWidget* { return new CTVWallOption(parent); };
    f.tvWallPage = [](QWidget* parent) -> QWidget* { return new CTVWallPage(parent); };
}
