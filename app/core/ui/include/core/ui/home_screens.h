#pragma once
// The two homes the sign-in chain opens: the tab bar `KXHomeViewController` (full home) and the
// video-only menu `KXOnlyVideoMenuVC`.
#include "core/ui/home_view_controller.h"
#include "core/ui/only_video_menu.h"
