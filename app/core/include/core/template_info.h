#pragma once
// The inspection template and its items, shared by the session (the company's templates), the
// patrol reports and every inspection form. Plain records, shared by reference: a tick lives in
// the item object itself, so the items of the session's template list keep their ticks from one
// form to the next until the list is fetched again.
#include <QList>
#include <QMetaType>
#include <QString>
#include <memory>

namespace kx::app {

struct KXPatrolType {
    QString name;
    QString score;    // the server's text; only items that come with a report have one
    QString matched;  // the server's text; only items that come with a report have one
    QString typeId;
    bool isSelected = false;  // ticked in the form that shows it
};

struct KXTemplateInfo {
    QString name;
    QString templateId;
    QString comment;
    QList<std::shared_ptr<KXPatrolType>> patrolTypes;  // in the server's order; empty at creation
};

}  // namespace kx::app

// Carried by the template picker's event.
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXTemplateInfo>)
