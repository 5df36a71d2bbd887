// The group service's public side: the listed groups page by page, joining an open group,
// applications to a group whose joining needs the owner's approval, and the answers to
// invitations. The server lists its public groups in one answer without result-set paging, so
// pages are cut here: the groups ordered by id, each page starting after the id that ended the
// one before (a group made or removed between two pages moves no other group across a page).
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "im/group_service.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kPublicDiscoItems = QStringLiteral("http://jabber.org/protocol/disco#items");
const QString kPublicMucUser = QStringLiteral("http://jabber.org/protocol/muc#user");
// The app's own wire form of applications: <apply group subject>message</apply> from the
// applicant to the owner, <refused group subject>reason</refused> back.
const QString kGroupApplyNamespace = QStringLiteral("urn:kx:chat:group-apply");
constexpr int kMaxPublicGroups = 100000;
constexpr int kMaxPublicPage = 1000;
constexpr int kMaxApplicationText = 1024;

ImError publicError(ImErrorCode code, const QString& text) {
    return ImError{code, text};
}

}  // namespace

QString GroupService::ownerNamedBy(const QString& groupId) {
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.[0-9a-f]{32}$"));
    const auto match = pattern.match(groupId);
    return match.hasMatch() ? match.captured(1) : QString();
}

void GroupService::fetchPublicPage(const QString& cursor, int pageSize,
                                   ImGroupPageCompletion done) {
    const int size = pageSize <= 0 ? kMaxPublicPage : std::min(pageSize, kMaxPublicPage);
    request(
        QStringLiteral("get"), mucDomain_, element(QStringLiteral("query"), kPublicDiscoItems),
        [this, cursor, size, done](const QDomElement& iq, const std::optional<ImError>& e) {
            ImCursorResult<std::shared_ptr<ImGroup>> page;
            if (e) return done(page, e);
            std::vector<std::pair<QString, QString>> listed;  // id, name
            const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
            for (QDomElement i = q.firstChildElement(QStringLiteral("item"));
                 !i.isNull() && int(listed.size()) < kMaxPublicGroups;
                 i = i.nextSiblingElement(QStringLiteral("item"))) {
                const QString jid = i.attribute(QStringLiteral("jid"));
                const QString id = QXmppUtils::jidToUser(jid);
                if (id.isEmpty() || id.size() > 1023 || QXmppUtils::jidToDomain(jid) != mucDomain_)
                    continue;
                listed.emplace_back(id, i.attribute(QStringLiteral("name")));
            }
            std::sort(listed.begin(), listed.end());
            auto it = cursor.isEmpty()
                          ? listed.begin()
                          : std::upper_bound(
                                listed.begin(), listed.end(), std::make_pair(cursor, QString{}),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
            for (; it != listed.end() && int(page.list.size()) < size; ++it) {
                auto g = std::make_shared<ImGroup>();
                g->groupId = it->first;
                g->groupSubject = it->second;
                g->isPublic = true;
                g->owner = ownerNamedBy(it->first);
                page.list.push_back(g);
            }
            if (it != listed.end() && !page.list.empty()) page.cursor = page.list.back()->groupId;
            done(page, std::nullopt);
        });
}

void GroupService::joinOpen(const QString& groupId, ImGroupCompletion done) {
    fetchInfo(groupId, false,
              [=, this](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
                  if (e) return done(nullptr, e);
                  if (listed_.contains(groupId)) return done(g, std::nullopt);
                  if (g->groupSetting.groupStyle != ImGroupStyle::publicOpenJoin)
                      return done(nullptr, publicError(ImErrorCode::serverError,
                                                       QStringLiteral("The group is not open.")));
                  join(groupId, [=, this](const std::optional<ImError>& e) {
                      if (e) return done(nullptr, e);
                      addToList(g, int(g->groupSetting.groupStyle));
                      fetchInfo(groupId, true, done);
                  });
              });
}

void GroupService::apply(const QString& groupId, const QString& subject, const QString& message,
                         Done done) {
    const QString owner = ownerNamedBy(groupId);
    const auto answerLater = [this, done](std::optional<ImError> e) {
        QTimer::singleShot(0, this, [done, e] { done(e); });
    };
    if (owner.isEmpty())
        return answerLater(publicError(ImErrorCode::notFound,
                                       QStringLiteral("The group names no owner to apply to.")));
    if (owner == me())
        return answerLater(
            publicError(ImErrorCode::invalidArgument, QStringLiteral("The group is your own.")));
    QXmppMessage m;
    m.setTo(accountJid(owner));
    QXmppElement x = element(QStringLiteral("apply"), kGroupApplyNamespace);
    x.setAttribute(QStringLiteral("group"), groupId);
    x.setAttribute(QStringLiteral("subject"), subject);
    x.setValue(message.left(kMaxApplicationText));
    m.setExtensions({x});
    // Kept in the owner's archive like a message, so that an owner away reads it at its return.
    m.addHint(QXmppMessage::Store);
    if (!client() || !client()->isConnected() || !client()->sendPacket(m))
        return answerLater(publicError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
    answerLater(std::nullopt);
}

void GroupService::answerApplication(const QString& groupId, const QString& subject,
                                     const QString& applicant, const QString& reason, Done done) {
    QXmppMessage m;
    m.setTo(accountJid(applicant));
    QXmppElement x = element(QStringLiteral("refused"), kGroupApplyNamespace);
    x.setAttribute(QStringLiteral("group"), groupId);
    x.setAttribute(QStringLiteral("subject"), subject);
    x.setValue(reason.left(kMaxApplicationText));
    m.setExtensions({x});
    m.addHint(QXmppMessage::Store);
    const bool sent = client() && client()->isConnected() && client()->sendPacket(m);
    QTimer::singleShot(0, this, [done, sent] {
        done(sent ? std::nullopt
                  : std::optional<ImError>(
                        publicError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected."))));
    });
}

void GroupService::acceptInvitation(const QString& groupId, ImGroupCompletion done) {
    if (listed_.contains(groupId) && room(groupId).joined) return fetchInfo(groupId, true, done);
    // A group that does not exist is not made by the join (it fails).
    join(groupId, [=, this](const std::optional<ImError>& e) {
        if (e) return done(nullptr, e);
        if (!listed_.contains(groupId)) addToList(std::make_shared<ImGroup>(*room(groupId).group));
        fetchInfo(groupId, true, done);
    });
}

void GroupService::refuseInvitation(const QString& groupId, const QString& inviter,
                                    const QString& reason, Done done) {
    // The room passes a decline on to the inviter.
    if (client() && client()->isConnected() && !inviter.isEmpty()) {
        QXmppMessage m;
        m.setTo(roomJid(groupId));
        QXmppElement x = element(QStringLiteral("x"), kPublicMucUser);
        QXmppElement decline = element(QStringLiteral("decline"));
        decline.setAttribute(QStringLiteral("to"), accountJid(inviter));
        if (!reason.isEmpty())
            decline.appendChild(textElement(QStringLiteral("reason"), reason.left(1024)));
        x.appendChild(decline);
        m.setExtensions({x});
        client()->sendPacket(m);
    }
    leave(groupId,
          [done](const std::shared_ptr<ImGroup>&, const std::optional<ImError>& e) { done(e); });
}

bool GroupService::handleApplication(const QDomElement& stanza, const QString& archiveId) {
    const QDomElement apply = childElement(stanza, QStringLiteral("apply"), kGroupApplyNamespace);
    const QDomElement refused =
        childElement(stanza, QStringLiteral("refused"), kGroupApplyNamespace);
    if (apply.isNull() && refused.isNull()) return false;
    if (stanza.attribute(QStringLiteral("type")) == QLatin1String("error")) return true;
    const QString sender = nameOf(stanza.attribute(QStringLiteral("from")));
    if (sender.isEmpty() || sender == me()) return true;
    const QDomElement x = apply.isNull() ? refused : apply;
    const QString groupId = x.attribute(QStringLiteral("group"));
    const QString subject = x.attribute(QStringLiteral("subject")).left(kMaxApplicationText);
    const QString text = x.text().left(kMaxApplicationText);
    const QString owner = ownerNamedBy(groupId);
    if (groupId.isEmpty() || owner.isEmpty()) return true;
    // A copy of one seen already (live, then from the archive; or read by an earlier catch-up).
    if (changes_ && !changes_->firstSight(archiveId)) return true;
    if (!apply.isNull()) {
        // Only for a group this account owns.
        if (owner == me()) emit applicationReceived(groupId, subject, sender, text);
    } else if (owner == sender) {
        // Only the group's owner answers an application.
        emit applicationRefused(groupId, subject, sender, text);
    }
    return true;
}

}  // namespace kx::app::im
