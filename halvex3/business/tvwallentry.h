// Puts the TV-wall option panel and page into the business container.
#pragma once

void InstallTvWallPages();
