#pragma once
// The item-id lists of the patrol requests: the ids of a template's items joined by ",", in the
// template's order.
#include <QString>

#include "core/template_info.h"

namespace kx::app {

// The ids of the items ticked in a form (isSelected), as the new report and the carried-out
// task send them; "" when none is ticked.
QString selectedPatrolTypeIds(const KXTemplateInfo& templateInfo);
// The ids of every item, ticked or not, as the report detail sends them.
QString allPatrolTypeIds(const KXTemplateInfo& templateInfo);

}  // namespace kx::app
