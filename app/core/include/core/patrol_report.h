#pragma once
// A patrol task or a patrol report, as the task and report lists read them.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

#include "core/photo.h"
#include "core/template_info.h"
#include "core/user_info.h"

namespace kx::app {

struct KXPatrolReport {
    QString guid;
    QString title;
    qint64 status = 0;
    QString statusTxt;
    QDateTime dayTime;
    QString userId;     // guid of the inspector
    QString handlerId;  // guid of the handler
    std::shared_ptr<KXUserInfo> handler;
    bool isLoginUserIsHandler = false;
    std::shared_ptr<KXUserInfo> inspectioner;
    bool isLoginUserIsInspectioner = false;
    qint64 matched = 0;
    qint64 unmatched = 0;
    double score = 0;
    QString comment;
    QString amendComment;
    QList<std::shared_ptr<KXPhoto>> imagesArray;  // empty at creation
    std::shared_ptr<KXTemplateInfo> templateInfo = std::make_shared<KXTemplateInfo>();
    QVariantList formattedComment;  // empty at creation
    QString resource;
    QString shopId;
    qint64 shopIntId = 0;
    QString shopName;
    quint64 objectType = 0;  // 0 a patrol task, 1 a patrol report
};

}  // namespace kx::app
