#pragma once
// The home's step of the tour: the feature menu, the "我" tab and the date-range picker of the
// full home, or the video-only menu.
#include "demo_tour.h"

void runHomeTour(demo::demo_tour_t& tour);
