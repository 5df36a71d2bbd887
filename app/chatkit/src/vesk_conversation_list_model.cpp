/*
 * Shows the chat manager's conversations as a flat Qt list, latest message first. A reload takes
 * the manager's current list, sorts it and wraps each conversation in a row model, and data() then
 * answers from those rows. The texts for the latest message and its time come from the callbacks
 * in source_ when these are set, otherwise from the ImConversation found behind the row. Changes
 * in the manager reach the rows only through reload() or removeConversation().
 */
#include "chatkit/vesk_conversation_list_model.h"

#include <QDateTime>
#include <algorithm>

#include "chatkit/vesk_emoticons.h"
#include "chatkit/vesk_strings.h"
#include "core/im_message.h"

namespace kx::app {
namespace {

// Times above this are milliseconds, below it seconds since 1970.
constexpr qint64 kConversationMillisecondsFrom = 140000000000LL;

// A conversation without a message gets the smallest possible time, so it sorts after those that
// have one.
qint64 latestTimestampOf(const ImConversation& c) {
    return c.latestMessage ? c.latestMessage->timestamp : std::numeric_limits<qint64>::min();
}

}  // namespace

VeskConversationListModel::VeskConversationListModel(ImChatManager& chat, QObject* parent)
    : QAbstractListModel(parent), chat_(chat) {
    chat_.addDelegate(this);
}

VeskConversationListModel::~VeskConversationListModel() {
    // Undoes the registration made in the constructor, so the manager is not left with a pointer
    // to a destroyed model.
    chat_.removeDelegate(this);
}

void VeskConversationListModel::reload() {
    auto conversations = chat_.conversations();
    // Null entries must go before the sort, because its comparison dereferences both sides.
    conversations.erase(std::remove(conversations.begin(), conversations.end(), nullptr),
                        conversations.end());
    // A strict order: later first, then by chatter, so equal times keep one order.
    std::sort(conversations.begin(), conversations.end(), [](const auto& a, const auto& b) {
        const qint64 ta = latestTimestampOf(*a);
        const qint64 tb = latestTimestampOf(*b);
        if (ta != tb) return ta > tb;
        return a->chatter < b->chatter;
    });
    // The rows change only between the begin and end calls, as Qt requires; views drop their old
    // indexes at the reset.
    beginResetModel();
    rows_.clear();
    for (const auto& c : conversations) {
        std::shared_ptr<IConversationModel> model =
            source_.modelForConversation
                ? source_.modelForConversation(c)
                : std::make_shared<VeskConversationModel>(std::make_shared<VeskImConversation>(c));
        // The callback may return null to leave a conversation out, so there can be fewer rows
        // than conversations.
        if (model) rows_.push_back(std::move(model));
    }
    endResetModel();
}

// Gives null for a row outside the list, which callers use as their range check.
std::shared_ptr<IConversationModel> VeskConversationListModel::modelAt(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)] : nullptr;
}

void VeskConversationListModel::removeConversation(int row) {
    // This shared pointer keeps the row model alive after its entry is erased from rows_.
    const auto model = modelAt(row);
    if (!model || !model->conversation()) return;
    chat_.removeConversation(model->conversation()->chatter(), true, true);
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

QString VeskConversationListModel::latestMessageTitle(const ImConversation& conversation) {
    const ImMessagePtr& m = conversation.latestMessage;
    if (!m || m->bodies.empty()) return QStringLiteral("");
    // Only the last body decides the title: a text followed by an image shows the image label.
    const ImMessageBody& body = m->bodies.back();
    switch (body.type) {
        case ImMessageBodyType::text:
            return VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(body.text);
        case ImMessageBodyType::image:
            return veskLocalizedString(QStringLiteral("message.image1"));
        case ImMessageBodyType::video:
            return veskLocalizedString(QStringLiteral("message.video1"));
        case ImMessageBodyType::location:
            return veskLocalizedString(QStringLiteral("message.location1"));
        case ImMessageBodyType::voice:
            return veskLocalizedString(QStringLiteral("message.voice1"));
        case ImMessageBodyType::file:
            return veskLocalizedString(QStringLiteral("message.file1"));
        default:
            return QStringLiteral("");
    }
}

QString VeskConversationListModel::latestMessageTime(const ImConversation& conversation,
                                                     const QTimeZone& zone) {
    const ImMessagePtr& m = conversation.latestMessage;
    if (!m) return QStringLiteral("");
    const qint64 t = m->timestamp;
    // 1700000000 is below the limit and is multiplied to 1700000000000, while 1700000000000 is
    // above it and stays, so both give the same day.
    const qint64 ms = t > kConversationMillisecondsFrom ? t : t * 1000;
    // The calendar year ("yyyy"), not the week-based one, which is the next year in the last
    // days of December.
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-dd"));
}

std::shared_ptr<ImConversation> VeskConversationListModel::imConversationOf(
    const IConversationModel& model) const {
    // A row built by default carries its ImConversation and needs no search. Other kinds of
    // conversation are matched by chatter against the manager's list, which costs a pass over it
    // for each call.
    const auto im = std::dynamic_pointer_cast<VeskImConversation>(model.conversation());
    if (im) return im->imConversation();
    if (!model.conversation()) return nullptr;
    for (const auto& c : chat_.conversations())
        if (c && c->chatter == model.conversation()->chatter()) return c;
    return nullptr;
}

int VeskConversationListModel::rowCount(const QModelIndex& parent) const {
    // Items have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VeskConversationListModel::data(const QModelIndex& index, int role) const {
    const auto model = index.isValid() ? modelAt(index.row()) : nullptr;
    if (!model) return {};
    switch (role) {
        case Qt::DisplayRole:
            return model->title();
        case ChatterRole:
            return model->conversation() ? model->conversation()->chatter() : QString();
        case UnreadCountRole:
            return model->conversation() ? model->conversation()->unreadMessagesCount() : 0;
        case LatestMessageTitleRole: {
            // The callback gets the row model itself, so it also works for rows that have no
            // ImConversation.
            if (source_.latestMessageTitle) return source_.latestMessageTitle(*model);
            const auto c = imConversationOf(*model);
            return c ? latestMessageTitle(*c) : QStringLiteral("");
        }
        case LatestMessageTimeRole: {
            if (source_.latestMessageTime) return source_.latestMessageTime(*model);
            // A row whose conversation cannot be found shows an empty text.
            const auto c = imConversationOf(*model);
            return c ? latestMessageTime(*c, zone_) : QStringLiteral("");
        }
        default:
            return {};
    }
}

}  // namespace kx::app
