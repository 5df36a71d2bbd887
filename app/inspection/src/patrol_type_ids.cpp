/*
 * Joins the type ids of a template's patrol types with commas, in template order, for either the
 * ticked ones or all of them, skipping null entries; no match gives an empty string.
 */
#include "inspection/patrol_type_ids.h"

#include <QStringList>

namespace kx::app {

namespace {

QString joined(const KXTemplateInfo& templateInfo, bool selectedOnly) {
    QStringList ids;
    for (const auto& item : templateInfo.patrolTypes)
        if (item && (!selectedOnly || item->isSelected)) ids.append(item->typeId);
    return ids.join(QLatin1Char(','));
}

}  // namespace

QString selectedPatrolTypeIds(const KXTemplateInfo& templateInfo) {
    return joined(templateInfo, true);
}

QString allPatrolTypeIds(const KXTemplateInfo& templateInfo) {
    return joined(templateInfo, false);
}

}  // namespace kx::app
