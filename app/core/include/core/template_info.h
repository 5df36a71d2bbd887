#pragma once
// The inspection template and its items, as far as the session and the patrol report hold them;
// the inspection screens use them further.
#include <QList>
#include <QString>
#include <memory>

namespace kx::app {

struct KXPatrolType {
    QString name;
    QString typeId;
    double score = 0;
    qint64 matched = 0;
    bool isSelected = false;
};

struct KXTemplateInfo {
    QString name;
    QString templateId;
    QString comment;
    QList<std::shared_ptr<KXPatrolType>> patrolTypes;  // empty at creation
};

}  // namespace kx::app
