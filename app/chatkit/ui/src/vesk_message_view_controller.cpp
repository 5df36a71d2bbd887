/*
 * Drives the screen of one conversation: it shows the messages as rows, sends what the toolbar and
 * the pickers produce, fetches attachments and sends read acks. The records are kept in messages_
 * and the rows made from them, time rows included, in rows_. Rows are formatted from snapshots on
 * the serial queue_ and put in on the main thread. There, rowsEpoch_ and reloads_ show whether a
 * late result still fits the list, and pagesLoading_ holds back new messages while a page is on
 * its way. The functions in hooks_ are optional and replace or extend the default steps.
 */
#include "chatkit/ui/vesk_message_view_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPalette>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "chatkit/chatkit_log.h"
#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_full_text_view_controller.h"
#include "chatkit/ui/vesk_location_view_controller.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/ui/vesk_record_view.h"
#include "chatkit/vesk_date_texts.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_joined_chatrooms.h"
#include "chatkit/vesk_pictures.h"
#include "chatkit/vk_cd_device_manager.h"
#include "chatkit/vk_movie_converter.h"
#include "chatkit/vk_video_frame.h"
#include "core/im_attachment_limits.h"
#include "core/localized_strings.h"
#include "platform/application.h"
#include "platform/audio_session.h"
#include "platform/gestures.h"
#include "platform/image_loader.h"
#include "platform/image_picker.h"
#include "platform/menu_controller.h"
#include "platform/movie_player.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/photo_browser.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "platform/shown_text.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Hands the task to the main thread and runs it there only if the screen still exists. The pointer
// is tested on the thread that also destroys widgets, so the screen cannot go away between the
// test and the task. A worker passes its pointer through to here and does not use the screen
// itself.
void onMain(const QPointer<VeskMessageViewController>& screen,
            std::function<void(VeskMessageViewController&)> task) {
    platform::dispatchToMain(QCoreApplication::instance(), [screen, task = std::move(task)] {
        if (screen) task(*screen);
    });
}

}  // namespace

VeskMessageViewController* VeskMessageViewController::create(
    ImChatManager& chat, platform::UserDefaults& defaults, const QString& chatter,
    ImConversationType type, VeskMessageModelContext modelContext,
    VeskMessageScreenSettings settings, VKCDDeviceManager* voice, QWidget* parent) {
    // The caller has to check for null. The constructor itself accepts an empty chatter and starts
    // with a bare conversation, which bindConversation can replace until the view is loaded.
    if (chatter.isEmpty()) return nullptr;
    return new VeskMessageViewController(chat, defaults, chatter, type, std::move(modelContext),
                                         std::move(settings), voice, parent);
}

VeskMessageViewController::VeskMessageViewController(
    ImChatManager& chat, platform::UserDefaults& defaults, const QString& chatter,
    ImConversationType type, VeskMessageModelContext modelContext,
    VeskMessageScreenSettings settings, VKCDDeviceManager* voice, QWidget* parent)
    : VeskRefreshTableViewController(platform::TableView::Style::Plain, parent),
      chat_(chat),
      defaults_(defaults),
      conversation_(chatter.isEmpty() ? nullptr : chat.conversationFor(chatter, type)),
      modelContext_(std::move(modelContext)),
      settings_(std::move(settings)),
      helper_(chat, settings_.pictureFolder),
      readManager_({[this] {
                        if (voice_) voice_->stopPlaying();
                    },
                    [this](const ImMessagePtr& m) { chat_.updateMessageExtInStore(m); },
                    [this](const QVariantList& photos) { showPhotoBrowser(photos); }}),
      ownVoice_(voice ? nullptr : std::make_unique<VKCDDeviceManager>()),
      voice_(voice ? voice : ownVoice_.get()),
      rows_(new VeskChatRowsModel(
          [this](IMessageModel& m) {
              // A height from the hook counts only above 0; otherwise the default cell height is
              // used. The hook is given the table's width, or the screen's own while there is no
              // table.
              if (hooks_.heightForMessageModel) {
                  const double width = tableView() ? tableView()->width() : this->width();
                  const double height = hooks_.heightForMessageModel(m, width);
                  if (height > 0) return height;
              }
              return VeskBaseMessageCell::cellHeightWithModel(m);
          },
          this)),
      queue_(QStringLiteral("kx.chat.messages"))

{
    // The manager may give no conversation, and with an empty chatter it is not asked. A bare
    // conversation then takes the place, because later code reads conversation_ without testing it
    // for null.
    if (!conversation_) {
        conversation_ = std::make_shared<ImConversation>();
        conversation_->chatter = chatter;
        conversation_->conversationType = type;
    }
    rows_->setTimeCellHeight(settings_.timeCellHeight);
    // Thumbnails read for the rows stay in the loader's memory (within its budget), so the rows
    // made again do not decode them again.
    if (!modelContext_.pictures && settings_.imageLoader)
        modelContext_.pictures = settings_.imageLoader->memory();
    // Opening counts from construction, before a view is loaded: what is stored is marked read and
    // the manager learns that the conversation is open. With an empty chatter both wait for
    // bindConversation.
    if (!chatter.isEmpty()) {
        chat_.markAllMessagesAsRead(chatter);
        tellOpen(true);
    }
}

// Moves the screen to another conversation, which works only before the view is loaded, since
// viewDidLoad picks the toolbar's kind and joins a room by the conversation it finds. The old one
// is reported closed before the switch, because tellOpen speaks for whatever conversation_ holds
// at that moment.
void VeskMessageViewController::bindConversation(const QString& chatter, ImConversationType type) {
    if (isViewLoaded() || chatter.isEmpty()) return;
    tellOpen(false);
    conversation_ = chat_.conversationFor(chatter, type);
    if (!conversation_) {
        conversation_ = std::make_shared<ImConversation>();
        conversation_->chatter = chatter;
        conversation_->conversationType = type;
    }
    chat_.markAllMessagesAsRead(chatter);
    tellOpen(true);
}

// Keeps the reports of open and closed in pairs. toldOpen_ holds the last report, so a repeated
// call does nothing, and the destructor reports closed only if open was reported before. With an
// empty chatter nothing is reported and the flag keeps its value.
void VeskMessageViewController::tellOpen(bool open) {
    if (open == toldOpen_ || chatter().isEmpty()) return;
    toldOpen_ = open;
    chat_.setConversationOpen(chatter(), conversationType(), open);
}

// The registrations go first, so that neither a notification nor a chat event reaches a screen
// that is being taken down. Leaving a chat room is started last and finishes on its own.
VeskMessageViewController::~VeskMessageViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    chat_.removeDelegate(this);
    tellOpen(false);
    if (voice_) voice_->stopPlaying();
    // The room's messages do not stay on the phone; the leave holds only what it copied.
    if (conversationType() == ImConversationType::chatRoom && !isKicked_) {
        // A user who was kicked out is no longer in the room, so nothing is left then. The answer
        // can come after this object is gone; for that reason the manager is captured as a pointer
        // of its own, and it has to outlive the request.
        ImChatManager* chat = &chat_;
        const QString room = chatter();
        chat->leaveChatroom(
            room, [chat, room](const std::shared_ptr<ImChatroom>&, const std::optional<ImError>&) {
                chat->removeConversation(room, true, true);
            });
    }
}

void VeskMessageViewController::viewDidLoad() {
    VeskRefreshTableViewController::viewDidLoad();
    // The screen's grey through its palette: a style sheet's background would cascade to every
    // label of every bubble and paint a grey box over the bubble's picture.
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(248, 248, 248));
    grey.setColor(QPalette::Base, QColor(248, 248, 248));
    setPalette(grey);
    setAutoFillBackground(true);
    const int barHeight = static_cast<int>(VeskChatToolbar::defaultHeight());
    toolbar_ = new VeskChatToolbar(QRect(0, height() - barHeight, width(), barHeight),
                                   conversationType() == ImConversationType::chat ? 0 : 1, this);
    wireToolbar();
    if (auto* table = tableView()) {
        table->setModel(rows_);
        table->setCellFactory(cellFactory());
    }
    if (auto* table = tableView()) {
        auto* press = new platform::GestureRecognizer(table);
        // A tap on the list ends editing: the keyboard, the emotion keyboard and the more panel
        // close.
        connect(press, &platform::GestureRecognizer::tapped, this, [this] { keyBoardHidden(); });
        connect(press, &platform::GestureRecognizer::longPressBegan, this, [this](QPoint at) {
            auto* t = tableView();
            // The press is given relative to the visible part of the list, while rows are looked
            // up in content coordinates. Pressed at y 30 with the list scrolled by 200, the row at
            // 230 is meant.
            const QPoint content = at + QPoint(0, t->verticalScrollBar()->value());
            if (const auto path = t->indexPathForRowAt(content)) handleLongPress(path->row);
        });
    }
    // Removed before it is added, so that a second run of this method does not register the screen
    // twice and handle each event twice.
    chat_.removeDelegate(this);
    chat_.addDelegate(this);
    if (conversationType() == ImConversationType::chatRoom) joinChatroom(chatter());
    followApplicationState();
    // Lays out the toolbar and table just made. The null event marks a call by hand, which is not
    // passed on to the base class.
    resizeEvent(nullptr);
}

// Connects the toolbar and its panels to the screen; the toolbar has to exist by then. The record
// button's signals end in recordViewEvent as numbers: 0 for the press, 1 for the lift, 2 for
// cancel, 3 for a drag inside and 4 for a drag outside. 0 and 1 are sent by startRecording and
// finishRecording, which also run the recorder.
void VeskMessageViewController::wireToolbar() {
    connect(toolbar_, &VeskChatToolbar::didSendText, this,
            [this](const QString& text) { sendTextMessage(text); });
    connect(toolbar_, &VeskChatToolbar::didSendTextWithExt, this,
            [this](const QString& text, const QVariantMap& ext) { sendTextMessage(text, ext); });
    // A toolbar that grows takes its height from the table, so both are laid out again and the
    // last row is scrolled back into view above it.
    connect(toolbar_, &VeskChatToolbar::chatToolbarDidChangeFrameToHeight, this, [this](double) {
        resizeEvent(nullptr);
        scrollViewToBottom();
    });
    connect(toolbar_, &VeskChatToolbar::didStartRecordingVoiceAction, this,
            [this](QWidget*) { startRecording(); });
    connect(toolbar_, &VeskChatToolbar::didFinishRecoingVoiceAction, this,
            [this](QWidget*) { finishRecording(); });
    connect(toolbar_, &VeskChatToolbar::didCancelRecordingVoiceAction, this, [this](QWidget*) {
        if (voice_) voice_->cancelCurrentRecording();
        recordViewEvent(2);
    });
    connect(toolbar_, &VeskChatToolbar::didDragInsideAction, this,
            [this](QWidget*) { recordViewEvent(3); });
    connect(toolbar_, &VeskChatToolbar::didDragOutsideAction, this,
            [this](QWidget*) { recordViewEvent(4); });
    // Editing begins: a long-press menu left open loses its items.
    connect(toolbar_, &VeskChatToolbar::inputTextViewWillBeginEditing, this,
            [](VeskTextView*) { platform::MenuController::shared().setMenuItems({}); });
    if (auto* record = toolbar_->recordView()) {
        // The level picture follows what the recorder hears.
        QPointer<VKCDDeviceManager> voice(voice_);
        // The recorder may belong to someone else and go before the record view stops asking. The
        // level is then 0.
        record->setMeter([voice] { return voice ? voice->emPeekRecorderVoiceMeter() : 0.0; });
    }
    if (auto* more = toolbar_->moreView()) {
        connect(more, &VeskChatBarMoreView::didItemInMoreViewAtIndex, this,
                [this](VeskChatBarMoreView* view, qint64 index) {
                    if (hooks_.didSelectMoreView) hooks_.didSelectMoreView(view, index);
                });
        connect(more, &VeskChatBarMoreView::moreViewAudioCallAction, this, [this] {
            toolbar_->endEditing();
            // The second argument tells the kind of call: 0 here for audio, 1 below for video.
            emit callOutWithChatter(chatter(), 0);
        });
        connect(more, &VeskChatBarMoreView::moreViewVideoCallAction, this, [this] {
            toolbar_->endEditing();
            emit callOutWithChatter(chatter(), 1);
        });
        connect(more, &VeskChatBarMoreView::moreViewPhotoAction, this,
                [this] { pickMedia(false); });
        connect(more, &VeskChatBarMoreView::moreViewTakePicAction, this,
                [this] { pickMedia(true); });
        connect(more, &VeskChatBarMoreView::moreViewLocationAction, this, [this] {
            toolbar_->endEditing();
            auto* location = new VeskLocationViewController();
            connect(location, &VeskLocationViewController::sendLocationLatitude, this,
                    [this](double latitude, double longitude, const QString& address) {
                        sendLocationMessage(latitude, longitude, address);
                    });
            showScreen(location);
        });
    }
}

void VeskMessageViewController::keyBoardHidden() {
    if (toolbar_) toolbar_->endEditing();
}

// Keeps the toolbar at the bottom with its current height and gives the table the rest: in a
// screen 600 high with a toolbar of 50, the table gets 550 and the toolbar starts at y 550. A null
// event asks for the layout alone. Before the toolbar exists only the base class acts.
void VeskMessageViewController::resizeEvent(QResizeEvent* event) {
    if (event) VeskRefreshTableViewController::resizeEvent(event);
    if (!toolbar_) return;
    const int barHeight = toolbar_->height();
    toolbar_->setGeometry(0, height() - barHeight, width(), barHeight);
    if (auto* table = tableView()) table->setGeometry(0, 0, width(), height() - barHeight);
}

// Gives the table a cell for a row: a time cell for a time row, else the hook's own cell if it
// returns one, else a default cell for the model's identifier. A reused default cell still has its
// image loader and connections, so these are set only when it is made, while the model is set each
// time. The function holds this screen as a plain pointer, so the table must not ask for cells
// after the screen is gone.
platform::TableView::CellFactory VeskMessageViewController::cellFactory() {
    return
        [this](platform::TableView& table, const QModelIndex& index) -> platform::TableViewCell* {
            const VeskChatRow& row = rows_->rows()[static_cast<std::size_t>(index.row())];
            if (row.isTimeRow()) {
                auto* cell = qobject_cast<VeskMessageTimeCell*>(
                    table.dequeueCell(VeskMessageTimeCell::cellIdentifier()));
                if (!cell) cell = new VeskMessageTimeCell();
                cell->setTitle(row.timeText);
                return cell;
            }
            if (hooks_.cellForMessageModel) {
                if (VeskMessageCell* own = hooks_.cellForMessageModel(table, row.model)) {
                    // The hook may return a cell it has handed out before; wireCell sees its mark
                    // and does not connect it again.
                    wireCell(own);
                    return own;
                }
            }
            QString identifier = VeskMessageCell::cellIdentifierWithModel(*row.model);
            if (identifier.isEmpty()) identifier = QStringLiteral("VeskMessageCellOther");
            auto* cell = qobject_cast<VeskBaseMessageCell*>(table.dequeueCell(identifier));
            if (!cell) {
                cell = VeskMessageCell::make<VeskBaseMessageCell>(identifier, row.model);
                cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
                cell->setImageLoader(settings_.imageLoader);
                wireCell(cell);
            }
            cell->setModel(row.model);
            return cell;
        };
}

// The mark is a dynamic property on the cell itself, so it stays with the cell through reuse.
// Without it a cell seen twice would be connected twice, and one tap would open its message two
// times.
void VeskMessageViewController::wireCell(VeskMessageCell* cell) {
    static const char* const wired = "veskScreenWired";
    if (!cell || cell->property(wired).toBool()) return;
    cell->setProperty(wired, true);
    connect(cell, &VeskMessageCell::messageCellSelected, this,
            [this](const VeskMessageModelPtr& m) { messageCellSelected(m); });
    connect(cell, &VeskMessageCell::fullTextSelected, this,
            [this](const VeskMessageModelPtr& m) { showFullText(m); });
    connect(cell, &VeskMessageCell::statusButtonSelcted, this,
            [this](const VeskMessageModelPtr& m, VeskMessageCell*) { statusButtonSelected(m); });
    connect(cell, &VeskMessageCell::avatarViewSelcted, this, [this](const VeskMessageModelPtr& m) {
        // Without a hook a tap on the avatar opens nothing here; it only makes the next appearance
        // of the screen keep its scroll position.
        if (hooks_.didSelectAvatar)
            hooks_.didSelectAvatar(m);
        else
            scrollToBottomWhenAppear_ = false;
    });
}

void VeskMessageViewController::replaceRowsAndMessages(VeskChatRows rows,
                                                       std::vector<ImMessagePtr> messages) {
    // Pages, added rows and rebuilds that were formatted for the old list carry the epoch they
    // were asked under. Raising it here makes them fail their check on the main thread, so they do
    // not end up in the new list. Messages and rows are replaced together and have to describe the
    // same messages.
    ++rowsEpoch_;
    messages_ = std::move(messages);
    rows_->setRows(std::move(rows));
    emit rowsUpdated();
}

// Puts the tag back to -1, the value from which page loads and rebuilds start their formatting
// too.
void VeskMessageViewController::resetMessageTimeIntervalTag() {
    // The tag belongs to the worker: the reset runs there, in order with the formatting.
    queue_.async([tag = queueTimeTag_] { *tag = -1; });
}

// Scrolls to the last row unless the screen comes back from something it opened itself: those taps
// clear scrollToBottomWhenAppear_ first. The flag is raised again here, so clearing it counts for
// one return only. Setting the screen visible also sends the read acks that were waiting.
void VeskMessageViewController::viewWillAppear(bool animated) {
    VeskRefreshTableViewController::viewWillAppear(animated);
    setIsViewDidAppear(true);
    helper_.setIsShowingImagePicker(false);
    if (scrollToBottomWhenAppear_) scrollViewToBottom();
    scrollToBottomWhenAppear_ = true;
}

void VeskMessageViewController::viewWillDisappear(bool animated) {
    VeskRefreshTableViewController::viewWillDisappear(animated);
    // The flag goes down before the rest, so that a read ack decided from now on sees the screen
    // as not visible. Messages that came while it was open are marked read once more on the way
    // out.
    setIsViewDidAppear(false);
    chat_.markAllMessagesAsRead(chatter());
    if (voice_) voice_->disableProximitySensor();
}

// Rows.

VeskChatRowMaker VeskMessageViewController::rowMaker() const {
    // Collects the functions that turn messages into rows. It is called on the main thread and the
    // result is moved to the worker, so the default functions carry copies of what they need and
    // do not reach back to the screen. The two hooks replace the date text and the model
    // separately; they then run on queue_ and must not touch widgets.
    VeskChatRowMaker maker;
    if (hooks_.stringForDate) {
        maker.timeText = hooks_.stringForDate;
    } else {
        maker.timeText = [texts = VeskDateTexts()](const QDateTime& d) {
            return texts.formattedTime(d);
        };
    }
    if (hooks_.modelForMessage) {
        maker.makeModel = hooks_.modelForMessage;
    } else {
        maker.makeModel = [context = modelContext_](const ImMessagePtr& m) {
            auto model = std::make_shared<VeskMessageModel>(VeskImMessage::wrap(m), context);
            model->setAvatarImage(veskPicture(QStringLiteral("VeskUIResource.bundle/user")));
            model->setFailImageName(QStringLiteral("imageDownloadFail"));
            return std::shared_ptr<IMessageModel>(model);
        };
    }
    return maker;
}

void VeskMessageViewController::tableViewDidTriggerHeaderRefresh() {
    // One page at a time: a pull while a page (or the list read again) is on its way would ask
    // for the page before the same row again, and show its messages twice.
    if (pagesLoading_ > 0) {
        // The header is told that it has finished although nothing was loaded; otherwise it would
        // go on waiting for a page that was not asked for.
        tableViewDidFinishTriggerHeader(true, true);
        return;
    }
    // The page before the oldest row in the conversation's total order (stamp, then the
    // store's sequence): messages of one second on both sides of a page's edge all come.
    ImMessageOrder before;
    // The oldest message shown is the limit. With none shown, the limit lies one past the newest
    // stamp known, or one past now, so that the newest message itself still comes before it: a
    // latest stamp of 1000 gives a limit of 1001.
    if (!messages_.empty())
        before = ImMessageOrder::of(*messages_.front());
    else if (conversation_->latestMessage)
        before = {conversation_->latestMessage->timestamp + 1, 0};
    else
        before = {nowMs() + 1, 0};
    loadMessagesBefore(before, settings_.messageCountOfPage, true);
    // The header closes at once and does not wait for the page, which comes in later through
    // applyPage.
    tableViewDidFinishTriggerHeader(true, true);
}

// Loads up to count messages before the given place and shows them. The page comes from the hook
// or from the chat manager, pageLoaded has it formatted on queue_, and the result goes in on the
// main thread. With append true it is an older page for the present list; with false the list is
// read again. pagesLoading_ goes up once here and must come down once on each way to the end, or
// arriving messages would stay held.
void VeskMessageViewController::loadMessagesBefore(ImMessageOrder before, int count, bool append) {
    QPointer<VeskMessageViewController> self(this);
    ++pagesLoading_;
    // An older page keeps the number it was asked under. Asked under 2, it is dropped if the list
    // was read again in the meantime, because reloads_ is then 3. A reload is not tested against
    // this number, only against the epoch.
    if (!append) ++reloads_;
    auto pageLoaded = [self, append, reload = reloads_](const std::vector<ImMessagePtr>& page) {
        if (!self) return;
        // With nothing to format the worker step is skipped, so the count is brought down here and
        // the held messages are let in. The rows shown stay as they are.
        if (page.empty()) {
            --self->pagesLoading_;
            self->addHeldMessages();
            return;
        }
        // The tag after the page: the newest message shown once the page is in.
        qint64 newest = page.back()->timestamp;
        // An older page ends before the messages shown, so the last one shown decides: with a page
        // ending at 500 and a list ending at 900 the tag becomes 900. The next message added at
        // the end is then formatted against 900, not 500.
        if (append && !self->messages_.empty())
            newest = std::max(newest, self->messages_.back()->timestamp);
        // The worker formats copies, because the records can change on the main thread meanwhile,
        // for instance in delivery state or read ack. veskAdoptRecords then joins the finished
        // rows with the real records on the main thread. Epoch and row maker are also taken here,
        // before the worker starts.
        self->queue_.async([self, page, copies = veskSnapshotMessages(page), append, newest,
                            maker = self->rowMaker(), tag = self->queueTimeTag_,
                            epoch = self->rowsEpoch_, reload]() mutable {
            *tag = -1;
            VeskChatRows rows = maker.format(copies, *tag);
            *tag = static_cast<double>(newest);
            onMain(self, [page, rows = std::move(rows), append, epoch,
                          reload](VeskMessageViewController& s) {
                // Brought down before the check, so that a page that is dropped also lets the held
                // messages through.
                --s.pagesLoading_;
                // Dropped when the chat was cleared meanwhile, or, an older page, when it was
                // asked before the list was read again (offline messages came): its place in
                // the new list is not known.
                if (epoch == s.rowsEpoch_ && !(append && reload != s.reloads_)) {
                    veskAdoptRecords(rows, page);
                    s.applyPage(page, rows, append);
                }
                s.addHeldMessages();
            });
        });
    };
    // The hook gets only the stamp of the limit, not its sequence, and runs on the worker, so it
    // must not touch widgets. Its page has to be ordered oldest first, since pageLoaded takes the
    // newest stamp from the end.
    if (hooks_.loadMessageFromTimestamp) {
        // The page the hook gives, asked on the worker as the conversation's own load would be.
        queue_.async([self, load = hooks_.loadMessageFromTimestamp, beforeMs = before.timestamp,
                      count, pageLoaded] {
            std::vector<ImMessagePtr> page = load(beforeMs, count);
            // pageLoaded changes counters and reads messages_, which belong to the main thread, so
            // the page goes back there first.
            onMain(self, [page = std::move(page), pageLoaded](VeskMessageViewController&) {
                pageLoaded(page);
            });
        });
        return;
    }
    chat_.loadMessagesOlderThan(chatter(), before, count, this, pageLoaded);
}

void VeskMessageViewController::applyPage(const std::vector<ImMessagePtr>& page, VeskChatRows rows,
                                          bool append) {
    // Runs on the main thread. Messages and rows are merged from one common state and stored one
    // after the other, so that no other step sees one list without the other. The merge also names
    // the row to bring to the top; a negative number leaves the scroll position alone.
    VeskChatRowList current;
    current.messages = messages_;
    current.rows = rows_->rows();
    VeskPageMerge merged = veskMergePage(std::move(current), page, std::move(rows), append);
    messages_ = std::move(merged.list.messages);
    rows_->setRows(std::move(merged.list.rows));
    if (auto* table = tableView(); table && merged.topRow >= 0)
        table->scrollToRow({0, merged.topRow}, platform::TableView::ScrollPosition::Top);
    emit rowsUpdated();
    // The newest first: they are what the screen shows first, and what a sender's budget for
    // this opening is spent on first.
    for (auto m = page.rbegin(); m != page.rend(); ++m) downloadMessageAttachments(*m);
    sendHasReadResponseForMessages(page, false);
}

// Adds the messages that waited for a page, in the order they came, once no load is left. A
// message the page has already brought is recognised in addMessageToDataSource and not shown
// twice. The member is emptied before the loop, so the loop walks a list that nothing else can add
// to.
void VeskMessageViewController::addHeldMessages() {
    if (pagesLoading_ > 0) return;
    for (const ImMessagePtr& m : std::exchange(heldMessages_, {})) addMessageToDataSource(m);
}

// Adds one message at the end. The record goes into messages_ at once, its row only after the
// worker has formatted it, so the two lists can differ for a moment; the serial queue keeps the
// rows in the order of the records. Null is ignored, so the send methods can pass on the result of
// a send without testing it.
void VeskMessageViewController::addMessageToDataSource(const ImMessagePtr& message) {
    if (!message) return;
    // While a page is on its way the message waits for it: the page may hold it already.
    if (pagesLoading_ > 0) {
        heldMessages_.push_back(message);
        return;
    }
    // A message announced just after a page read it from the store is shown already.
    const bool shown =
        std::any_of(messages_.rbegin(), messages_.rend(), [&](const ImMessagePtr& m) {
            // It is either the same object or a second record of the same message, for which id
            // and sender both have to match. The search starts at the newest end, where a message
            // just read would be.
            return m == message ||
                   (m && m->messageId == message->messageId && m->from == message->from);
        });
    if (shown) return;
    messages_.push_back(message);
    QPointer<VeskMessageViewController> self(this);
    queue_.async([self, message, copies = veskSnapshotMessages({message}), maker = rowMaker(),
                  tag = queueTimeTag_, epoch = rowsEpoch_] {
        VeskChatRows rows = maker.format(copies, *tag);
        onMain(self, [message, rows = std::move(rows), epoch](VeskMessageViewController& s) {
            if (epoch != s.rowsEpoch_) return;  // the chat was cleared meanwhile
            veskAdoptRecords(rows, {message});
            s.rows_->appendRows(rows);
            s.scrollViewToBottom();
            emit s.rowsUpdated();
        });
    });
}

// Makes the row of one message anew after the message has changed, for instance when its thumbnail
// is there. The row is looked up only after formatting, because rows may have moved by then, and a
// message no longer shown is passed over. It needs no epoch: the id finds the right row in
// whatever list is shown at that time.
void VeskMessageViewController::reloadTableViewDataWithMessage(const ImMessagePtr& message) {
    if (!message || message->conversationChatter != chatter()) return;
    QPointer<VeskMessageViewController> self(this);
    queue_.async([self, message, copy = veskSnapshotMessages({message}), maker = rowMaker()] {
        std::shared_ptr<IMessageModel> model =
            maker.makeModel ? maker.makeModel(copy.front()) : nullptr;
        if (!model) return;
        onMain(self, [message, model](VeskMessageViewController& s) {
            const int row = veskFindMessageRow(s.rows_->rows(), message->messageId);
            if (row < 0) return;
            VeskChatRow value;
            value.model = model;
            veskAdoptRecords({value}, {message});
            s.rows_->replaceRow(row, value);
            emit s.rowsUpdated();
        });
    });
}

void VeskMessageViewController::scrollViewToBottom() {
    auto* table = tableView();
    // In an empty list the last row would be -1, so there is nothing to scroll to.
    if (!table || rows_->rowCount() == 0) return;
    table->scrollToRow({0, rows_->rowCount() - 1}, platform::TableView::ScrollPosition::Bottom);
}

// Sending.

ImMessagePtr VeskMessageViewController::sendTextMessage(const QString& text,
                                                        const QVariantMap& ext) {
    // Empty text gives null and no row. Otherwise the row is added without waiting for the
    // service; didSendMessage and didReceiveMessageId bring the outcome to it later.
    if (text.isEmpty()) return nullptr;
    ImMessagePtr m = helper_.sendTextMessage(
        text, chatter(), VeskSDKHelper::messageTypeFromConversationType(int(conversationType())),
        false, ext);
    addMessageToDataSource(m);
    return m;
}

ImMessagePtr VeskMessageViewController::sendImageMessage(const QImage& image) {
    ImMessagePtr m = helper_.sendImageMessage(
        image, chatter(), VeskSDKHelper::messageTypeFromConversationType(int(conversationType())),
        false, {}, progressDelegateFor(ImMessageBodyType::image));
    addMessageToDataSource(m);
    return m;
}

// Names who hears of an upload's progress: the receiver given by the hook, or this screen when
// there is no hook or it returns null.
ImProgressDelegate* VeskMessageViewController::progressDelegateFor(ImMessageBodyType type) {
    ImProgressDelegate* given = hooks_.progressDelegateForMessageBodyType
                                    ? hooks_.progressDelegateForMessageBodyType(type)
                                    : nullptr;
    return given ? given : this;
}

ImMessagePtr VeskMessageViewController::sendVoiceMessageWithLocalPath(const QString& path,
                                                                      qint64 seconds) {
    ImMessagePtr m = helper_.sendVoiceMessage(
        path, seconds, chatter(),
        VeskSDKHelper::messageTypeFromConversationType(int(conversationType())), false, {},
        progressDelegateFor(ImMessageBodyType::voice));
    addMessageToDataSource(m);
    return m;
}

ImMessagePtr VeskMessageViewController::sendVideoMessageWithPath(const QString& path,
                                                                 const QImage& firstFrame) {
    // A failed conversion leaves no file: nothing is sent.
    if (path.isEmpty() || !QFile::exists(path)) return nullptr;
    ImMessagePtr m = helper_.sendVideoMessage(
        path, chatter(), VeskSDKHelper::messageTypeFromConversationType(int(conversationType())),
        false, {}, progressDelegateFor(ImMessageBodyType::video), firstFrame);
    addMessageToDataSource(m);
    return m;
}

ImMessagePtr VeskMessageViewController::sendLocationMessage(double latitude, double longitude,
                                                            const QString& address) {
    ImMessagePtr m = helper_.sendLocationMessage(
        latitude, longitude, address, chatter(),
        VeskSDKHelper::messageTypeFromConversationType(int(conversationType())), false, {});
    addMessageToDataSource(m);
    return m;
}

void VeskMessageViewController::statusButtonSelected(const std::shared_ptr<IMessageModel>& model) {
    if (!model) return;
    const auto state = model->messageStatus();
    // Only a failed or pending message is sent again. In any other state the tap does nothing,
    // which keeps a message from going out twice.
    if (state != VeskMessageDeliveryState::failed && state != VeskMessageDeliveryState::pending)
        return;
    if (const ImMessagePtr record = VeskImMessage::recordOf(*model)) {
        chat_.resendMessage(record, nullptr);
        rows_->rowChanged(veskFindMessageRow(rows_->rows(), record->messageId));
    }
}

void VeskMessageViewController::didSendMessage(const ImMessagePtr& message,
                                               const std::optional<ImError>& error) {
    // The outcome of a send is brought to its row, which is found by message id. Sends of other
    // conversations arrive here too and are passed over.
    if (!message || message->conversationChatter != chatter()) return;
    const int row = veskFindMessageRow(rows_->rows(), message->messageId);
    if (row < 0) return;
    // The lookup by id is relied on to give only message rows, which carry a model; a time row
    // would have none to read.
    const std::shared_ptr<IMessageModel> model = rows_->rows()[std::size_t(row)].model;
    const ImMessagePtr record = VeskImMessage::recordOf(*model);
    // The message reported may be another object than the record behind the row. The state is
    // copied over, so that the row and later rebuilds show it.
    if (record && record != message) record->deliveryState = message->deliveryState;
    // A hook for the outcome takes over the display: the row is then not redrawn here and no hint
    // is shown. Failure and success have separate hooks, so one can be set while the other outcome
    // keeps the default.
    if (error && hooks_.didFailSendingMessageModel) {
        hooks_.didFailSendingMessageModel(model, *error);
    } else if (!error && hooks_.didSendMessageModel) {
        hooks_.didSendMessageModel(model);
    } else {
        rows_->rowChanged(row);
        // Refused before it went out: the user learns why at once.
        if (error && error->code == ImErrorCode::messageTooLong)
            showHint(localizedString("message.tooLong"));
    }
}

void VeskMessageViewController::didReceiveMessageId(const QString& messageId,
                                                    const QString& chatterOfMessage,
                                                    const std::optional<ImError>& error) {
    // Only errors matter here. A refusal reaches the screen with nothing but the message's id and
    // chatter, so the record is found through the row and set to failed, whatever its state was
    // before.
    if (!error || chatterOfMessage != chatter()) return;
    const int row = veskFindMessageRow(rows_->rows(), messageId);
    if (row < 0) return;
    const std::shared_ptr<IMessageModel> model = rows_->rows()[std::size_t(row)].model;
    if (const ImMessagePtr record = VeskImMessage::recordOf(*model))
        record->deliveryState = ImMessageDeliveryState::failed;
    if (hooks_.didFailSendingMessageModel) {
        hooks_.didFailSendingMessageModel(model, *error);
        return;
    }
    rows_->rowChanged(row);
    if (error->code == ImErrorCode::messageContainsForbiddenWords)
        showHint(localizedString("message.forbiddenWords"));
}

void VeskMessageViewController::setProgress(float progress, const ImMessagePtr& message,
                                            const ImMessageBody& body) {
    // The progress is kept in the row's model and passed on to the hook. For a message without a
    // row, such as one still being formatted, it is dropped.
    if (!message) return;
    const int row = veskFindMessageRow(rows_->rows(), message->messageId);
    if (row < 0) return;
    const std::shared_ptr<IMessageModel> model = rows_->rows()[std::size_t(row)].model;
    model->setProgress(progress);
    if (hooks_.updateProgress) hooks_.updateProgress(progress, model, body);
}

// Attachments, taps and read acks.

void VeskMessageViewController::downloadMessageAttachments(const ImMessagePtr& message) {
    // Fetches what a row shows without a tap: a thumbnail, a picture that has none, or a voice
    // file. First the state decides whether there is anything to fetch, then the sender's budget
    // whether it may be fetched now. The bound is taken from the budget before the fetch and
    // settled after it, so several fetches running together cannot pass the budget between them.
    const ImMessageBody* body = message ? message->firstBody() : nullptr;
    if (!body) return;
    // Used for voice files only: these are tried again after a failure, while pictures and
    // thumbnails are fetched just once, while pending.
    auto missing = [](ImAttachmentDownloadStatus s) {
        return s == ImAttachmentDownloadStatus::failed || s == ImAttachmentDownloadStatus::pending;
    };
    const bool picture =
        body->type == ImMessageBodyType::image || body->type == ImMessageBodyType::video;
    // A picture that came without a thumbnail (its sender made none) is its row's picture
    // itself: fetched like a thumbnail, no further than one is, from where a thumbnail may be
    // fetched; a larger one, or one elsewhere, shows the placeholder until a tap. A video
    // without one has nothing to fetch for its row.
    const bool pictureItself =
        body->type == ImMessageBodyType::image && body->thumbnailRemotePath.isEmpty();
    const bool thumbnail = picture && !pictureItself;
    if (pictureItself) {
        // Fetched once, as a thumbnail is: one that failed (too large, an address only a tap
        // reaches) waits for the tap, and opening the chat again neither fetches it nor tells
        // of it.
        if (body->downloadStatus != ImAttachmentDownloadStatus::pending ||
            body->remotePath.isEmpty())
            return;
    } else if (picture) {
        // A message that came without a thumbnail (its sender made none) has nothing to fetch:
        // its row shows the placeholder, and no failure is reported for it. A thumbnail is
        // fetched once: one that failed stays failed with its message (the service keeps the
        // state), so opening the chat again neither fetches it nor tells of it again.
        if (body->thumbnailDownloadStatus != ImAttachmentDownloadStatus::pending ||
            body->thumbnailRemotePath.isEmpty())
            return;
    } else if (body->type != ImMessageBodyType::voice || !missing(body->downloadStatus)) {
        return;
    }
    // Fetched unasked, within what the sender's rows may cost while the chat is open; past it
    // the row waits for a tap (a voice message's) or the next opening.
    const QString sender = message->from;
    // The real size is not known before the fetch, so the largest size allowed for this kind of
    // attachment is what gets reserved.
    const qint64 bound = imShownAttachmentBound(ImAttachmentLimits{}, body->type, thumbnail);
    if (!shownFetches_.take(sender, bound)) {
        qCInfo(kxChatkitLog) << "an attachment shown is left for later: its sender's rows took"
                             << shownFetches_.taken(sender) << "bytes of this opening";
        return;
    }
    QPointer<VeskMessageViewController> self(this);
    chat_.fetchShownAttachment(
        message, thumbnail,
        [self, sender, bound, thumbnail, pictureItself](const ImMessagePtr& m,
                                                        const std::optional<ImError>& e) {
            if (!self) return;
            const ImMessageBody* b = m ? m->firstBody() : nullptr;
            // What a failed fetch brought is not known: it counts at its bound.
            const QString path = b ? (thumbnail ? b->thumbnailLocalPath : b->localPath) : QString();
            // Replaces the reserved amount by what the fetch cost. With a bound of 100 and a file
            // of 30 bytes, 30 stay counted for the sender; after an error or without a path it
            // stays at 100.
            self->shownFetches_.settle(sender, bound,
                                       e || path.isEmpty() ? bound : QFileInfo(path).size());
            // A picture that did not come keeps its placeholder for the tap, which tells.
            if (pictureItself && !e) self->reloadTableViewDataWithMessage(m);
            // A voice file and a picture fetched for itself end here, so their failure is not
            // told. Only a thumbnail goes on to a hint or a new row.
            if (!thumbnail) return;
            if (e)
                self->showHint(localizedString("message.thumImageFail"));
            else
                self->reloadTableViewDataWithMessage(m);
        });
}

void VeskMessageViewController::didMessageAttachmentsStatusChanged(
    const ImMessagePtr& message, const std::optional<ImError>& error) {
    const ImMessageBody* body = message ? message->firstBody() : nullptr;
    if (error || !body) return;
    // Rebuilds the row once the part it shows has arrived, also when the fetch was not started by
    // this screen. Other changes, such as a download that has just begun, leave the row alone. The
    // rebuild replaces the row in place, so a second one for the same message adds nothing.
    const bool thumbnailThere =
        (body->type == ImMessageBodyType::image || body->type == ImMessageBodyType::video) &&
        body->thumbnailDownloadStatus == ImAttachmentDownloadStatus::succeeded;
    const bool voiceThere = body->type == ImMessageBodyType::voice &&
                            body->downloadStatus == ImAttachmentDownloadStatus::succeeded;
    // A picture without a thumbnail is its row's picture once it is here.
    const bool pictureThere = body->type == ImMessageBodyType::image &&
                              body->thumbnailRemotePath.isEmpty() &&
                              body->downloadStatus == ImAttachmentDownloadStatus::succeeded;
    if (thumbnailThere || voiceThere || pictureThere) reloadTableViewDataWithMessage(message);
}

VeskReadAckState VeskMessageViewController::readAckState() const {
    // Gathers what the read ack rules decide by, as it stands at the moment of the call. It is a
    // copy, so it has to be taken again after the visibility or the app's state has changed.
    VeskReadAckState state;
    state.loginAccount = modelContext_.loginAccount;
    state.appInBackground = appInBackground_;
    state.viewVisible = isViewDidAppear_;
    return state;
}

bool VeskMessageViewController::shouldMarkMessagesAsRead() const {
    if (hooks_.shouldMarkMessagesAsRead) return hooks_.shouldMarkMessagesAsRead();
    return veskShouldMarkMessagesAsRead(readAckState());
}

// Sends an ack for each message that the hook or the default rule allows. opened is true for
// messages tapped by the user and for those waiting when the screen becomes visible, and false for
// messages just loaded or received. The state is read once, so the default rule judges the whole
// batch alike.
void VeskMessageViewController::sendHasReadResponseForMessages(
    const std::vector<ImMessagePtr>& messages, bool opened) {
    const VeskReadAckState state = readAckState();
    for (const ImMessagePtr& m : messages) {
        if (!m) continue;
        const bool send = hooks_.shouldSendReadAck ? hooks_.shouldSendReadAck(m, false)
                                                   : veskShouldSendReadAck(*m, opened, state);
        if (send) chat_.sendReadAck(m);
    }
}

// Notes the visibility and, when the screen becomes visible, makes up for the acks that were held
// back. The flag is set before the state is read, because the rule looks at it. A call with true
// while already visible goes through the messages again, which didBecomeActive uses after the app
// comes back.
void VeskMessageViewController::setIsViewDidAppear(bool visible) {
    isViewDidAppear_ = visible;
    if (!visible) return;
    const VeskReadAckState state = readAckState();
    std::vector<ImMessagePtr> waiting;
    for (const ImMessagePtr& m : messages_)
        if (m && veskShouldSendReadAck(*m, false, state)) waiting.push_back(m);
    if (!waiting.empty()) sendHasReadResponseForMessages(waiting, true);
    chat_.markAllMessagesAsRead(chatter());
}

// Only the change from background to foreground starts the catching up. The flag is changed before
// didBecomeActive runs, since the acks sent from there depend on it.
void VeskMessageViewController::setAppInBackground(bool background) {
    const bool cameBack = appInBackground_ && !background;
    appInBackground_ = background;
    if (cameBack) didBecomeActive();
}

void VeskMessageViewController::followApplicationState() {
    // Without a life cycle (a screen on its own) the app counts as active.
    if (const platform::Application* app = platform::Application::shared())
        appInBackground_ = app->state() == platform::ApplicationState::inactive ||
                           app->state() == platform::ApplicationState::background;
    // The state was read once above because notifications tell only of changes: a screen opened
    // while the app is inactive would otherwise count as active. Passing this as the observer lets
    // the destructor remove both registrations in one call.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        platform::applicationWillResignActiveNotification,
        [this](const platform::Notification&) { setAppInBackground(true); }, this);
    center.addObserver(
        platform::applicationDidBecomeActiveNotification,
        [this](const platform::Notification&) {
            // The catching up runs at each activation, whether or not the app was seen to resign
            // before.
            appInBackground_ = false;
            didBecomeActive();
        },
        this);
}

void VeskMessageViewController::didBecomeActive() {
    // The rows are rebuilt from all messages, as a fresh load would make them. The message list
    // stays as it is: a message added while the rebuild runs keeps its place, and its row follows
    // the rebuilt ones on the serial worker.
    if (messages_.empty()) {
        // Without messages there are no rows to rebuild, and only the pass over acks and read
        // marks is repeated.
        if (isViewDidAppear_) setIsViewDidAppear(true);
        return;
    }
    QPointer<VeskMessageViewController> self(this);
    // The records and their copies are taken at the same moment, so they match one to one when the
    // rows are joined with the records again.
    queue_.async([self, all = messages_, copies = veskSnapshotMessages(messages_),
                  maker = rowMaker(), tag = queueTimeTag_, epoch = rowsEpoch_] {
        *tag = -1;
        VeskChatRows rows = maker.format(copies, *tag);
        onMain(self, [all, rows = std::move(rows), epoch](VeskMessageViewController& s) {
            if (epoch != s.rowsEpoch_) return;  // the chat was cleared meanwhile
            veskAdoptRecords(rows, all);
            s.rows_->setRows(rows);
            emit s.rowsUpdated();
            // The acks follow once the new rows are in. They are sent only if the screen is still
            // visible by then, as it may have been left during the rebuild.
            if (s.isViewDidAppear_) s.setIsViewDidAppear(true);
        });
    });
}

void VeskMessageViewController::didReceiveHasReadResponse(const std::shared_ptr<ImReceipt>& r) {
    // The peer has read a message. The mark goes on the record, not just on the row, so that it is
    // still there when the row is made again. A hook takes the place of the redraw.
    if (!r || r->chatter != chatter()) return;
    const int row = veskFindMessageRow(rows_->rows(), r->messageId);
    if (row < 0) return;
    const std::shared_ptr<IMessageModel> model = rows_->rows()[std::size_t(row)].model;
    if (const ImMessagePtr record = VeskImMessage::recordOf(*model)) record->isReadAcked = true;
    if (hooks_.didReceiveHasReadAckForModel)
        hooks_.didReceiveHasReadAckForModel(model);
    else
        rows_->rowChanged(row);
}

// Opens or plays what was tapped, by its body type. The hook is asked first; if it returns true
// the tap is handled and only the read ack is left to send. The cases that act clear
// scrollToBottomWhenAppear_, so that the list stands where it was when the user comes back.
void VeskMessageViewController::messageCellSelected(const std::shared_ptr<IMessageModel>& model) {
    if (!model) return;
    const ImMessagePtr record = VeskImMessage::recordOf(*model);
    if (hooks_.didSelectMessage && hooks_.didSelectMessage(model)) {
        if (record) sendHasReadResponseForMessages({record}, true);
        return;
    }
    switch (model->bodyType()) {
        case VeskMessageBodyType::image: {
            scrollToBottomWhenAppear_ = false;
            const ImMessageBody* body = record ? record->firstBody() : nullptr;
            // A download the chat cache has given back since is fetched again.
            if (body && body->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                !body->localPath.isEmpty() && QFile::exists(body->localPath)) {
                sendHasReadResponseForMessages({record}, true);
                showPictureFile(body->localPath);
            } else if (record) {
                QPointer<VeskMessageViewController> self(this);
                hud_.showHudInView(this, localizedString("message.downloadingImage"));
                // The picture is fetched while a waiting display covers the screen. The callback
                // can outlast the screen, so it goes through the guarded pointer and takes the
                // display down before it looks at the result.
                chat_.fetchMessage(record, nullptr,
                                   [self](const ImMessagePtr& m, const std::optional<ImError>& e) {
                                       if (!self) return;
                                       self->hud_.hideHud();
                                       const ImMessageBody* b = m ? m->firstBody() : nullptr;
                                       // The ack waits for the file: a picture that could not be
                                       // fetched was not seen, so none is sent for it.
                                       if (e || !b || b->localPath.isEmpty()) {
                                           self->showHint(localizedString("message.imageFail"));
                                           return;
                                       }
                                       self->sendHasReadResponseForMessages({m}, true);
                                       self->showPictureFile(b->localPath);
                                   });
            }
            break;
        }
        case VeskMessageBodyType::video:
            scrollToBottomWhenAppear_ = false;
            playVideo(model);
            break;
        case VeskMessageBodyType::location:
            scrollToBottomWhenAppear_ = false;
            showScreen(new VeskLocationViewController(
                QGeoCoordinate(model->latitude(), model->longitude()), model->address()));
            break;
        case VeskMessageBodyType::voice:
            scrollToBottomWhenAppear_ = false;
            playVoice(model);
            break;
        case VeskMessageBodyType::file:
            scrollToBottomWhenAppear_ = false;
            showHint(localizedString("message.fileNotSupported"));
            break;
        default:
            break;
    }
}

void VeskMessageViewController::showPictureFile(const QString& path) {
    // The picture came from a peer: its size is checked before it is decoded, off the GUI thread.
    QPointer<VeskMessageViewController> self(this);
    // Read no larger than the photo browser shows it (zoomed in).
    platform::dispatchToGlobal(
        [self, path, limits = platform::pictureLimits(platform::PictureUse::chatPicture)] {
            const QImage picture = platform::readPicture(path, limits);
            onMain(self, [picture](VeskMessageViewController& s) {
                if (picture.isNull()) {
                    s.showHint(localizedString("message.imageFail"));
                    return;
                }
                s.readManager_.showBrowserWithImages({picture});
            });
        });
}

// Called by the read manager through the function given to it in the constructor. The hook gets
// the list as it is; the built-in browser gets only the entries that hold a QImage and starts at
// the first.
void VeskMessageViewController::showPhotoBrowser(const QVariantList& photos) {
    if (hooks_.showPhotos) {
        hooks_.showPhotos(photos);
        return;
    }
    QList<QImage> pictures;
    for (const QVariant& item : photos)
        if (item.userType() == QMetaType::QImage) pictures.append(item.value<QImage>());
    auto* browser = new platform::PhotoBrowser(pictures, 0);
    browser->setObjectName(QStringLiteral("VeskPhotoBrowser"));
    present(browser, true);
}

void VeskMessageViewController::playVideo(const std::shared_ptr<IMessageModel>& model) {
    const ImMessagePtr record = VeskImMessage::recordOf(*model);
    const ImMessageBody* body = record ? record->firstBody() : nullptr;
    // The model's own path goes before the one in the record's body. The model is held by
    // reference, so this function must not be kept beyond the call; the fetch callback below takes
    // play instead.
    auto pathOf = [&model](const ImMessageBody* b) {
        return !model->fileLocalPath().isEmpty() ? model->fileLocalPath()
                                                 : (b ? b->localPath : QString());
    };
    // Uses the screen directly, without a guard of its own. Whoever calls it later has to test
    // first that the screen still exists, as the fetch callback does.
    auto play = [this](const ImMessagePtr& message, const QString& path) {
        if (message) sendHasReadResponseForMessages({message}, true);
        present(new platform::MoviePlayerScreen(QUrl::fromLocalFile(path)), true);
    };
    const QString path = pathOf(body);
    // A video on the phone plays; one the chat cache has given back since is fetched again.
    if (body && body->downloadStatus == ImAttachmentDownloadStatus::succeeded && !path.isEmpty() &&
        QFile::exists(path)) {
        play(record, path);
        return;
    }
    // Without a record there is nothing to fetch by, so the failure is told at once.
    if (!record) {
        showHint(localizedString("message.videoFail"));
        return;
    }
    // Not on the phone yet: fetched first. A received video gets its local path only with the
    // download, so the path is the fetched message's.
    hud_.showHudInView(this, localizedString("message.downloadingVideo"));
    QPointer<VeskMessageViewController> self(this);
    chat_.fetchMessage(record, nullptr,
                       [self, play](const ImMessagePtr& m, const std::optional<ImError>& e) {
                           if (!self) return;
                           self->hud_.hideHud();
                           const ImMessageBody* b = m ? m->firstBody() : nullptr;
                           const QString fetched = b ? b->localPath : QString();
                           // The path alone is not enough: the file has to be there too before the
                           // player is opened and the ack sent.
                           if (e || fetched.isEmpty() || !QFile::exists(fetched)) {
                               self->showHint(localizedString("message.videoFail"));
                               return;
                           }
                           play(m, fetched);
                       });
}

void VeskMessageViewController::playVoice(const std::shared_ptr<IMessageModel>& model) {
    const ImMessagePtr record = VeskImMessage::recordOf(*model);
    const ImMessageBody* body = record ? record->firstBody() : nullptr;
    // A received voice file the chat cache has given back since is fetched again, as a failed
    // download is.
    const bool givenBack = body && !record->isOutgoing &&
                           body->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                           !model->fileLocalPath().isEmpty() &&
                           !QFile::exists(model->fileLocalPath());
    // The fetch has no callback here, so nothing starts to play when it ends. The user taps again
    // once the file has come.
    if (body && (body->downloadStatus == ImAttachmentDownloadStatus::failed || givenBack)) {
        showHint(localizedString("message.downloadingAudio"));
        chat_.fetchMessage(record, nullptr, {});
        return;
    }
    if (body && body->downloadStatus == ImAttachmentDownloadStatus::downloading) {
        showHint(localizedString("message.downloadingAudio"));
        return;
    }
    if (record) sendHasReadResponseForMessages({record}, true);
    // The read manager decides whether a sound is to start. The function passed along redraws all
    // rows when the manager calls it, so a row that was playing before is brought up to date
    // together with the new one.
    const bool play = readManager_.prepareMessageAudioModel(
        model, [this](const auto&, const auto&) { rows_->allRowsChanged(); });
    isPlayingAudio_ = play;
    if (!play || !voice_) return;
    // The sensor is turned on just before playing and off again when the player reports the end,
    // whatever the result was.
    voice_->enableProximitySensor();
    QPointer<VeskMessageViewController> self(this);
    // The end can come after the screen has gone, hence the test. The read manager drops its
    // playing mark before the rows are redrawn, because they would show the old mark otherwise.
    voice_->asyncPlayingWithPath(model->fileLocalPath(), [self](VKVoiceResult) {
        if (!self) return;
        self->readManager_.stopMessageAudioModel();
        self->rows_->allRowsChanged();
        self->isPlayingAudio_ = false;
        if (self->voice_) self->voice_->disableProximitySensor();
    });
}

// Pickers.

void VeskMessageViewController::pickMedia(bool camera) {
    toolbar_->endEditing();
    auto* picker = new platform::ImagePicker(this);
    imagePicker_ = picker;
    picker->setSourceType(camera ? platform::ImageSource::camera
                                 : platform::ImageSource::photoLibrary);
    // Films can only come from the camera; the photo library is opened for still pictures alone.
    picker->setMediaTypes(
        camera ? QStringList{QStringLiteral("public.image"), QStringLiteral("public.movie")}
               : QStringList{QStringLiteral("public.image")});
    // While the picker is up the screen counts as not visible: no acks, no read marks.
    setIsViewDidAppear(false);
    // Goes together with the visibility set above. Both are put back when the picker answers, also
    // after a cancelled pick.
    helper_.setIsShowingImagePicker(true);
    QPointer<VeskMessageViewController> self(this);
    picker->present(window(), [self, picker](std::optional<platform::PickedMedia> media) {
        picker->deleteLater();
        if (!self) return;
        if (media) {
            // A film goes before a still when both are given. A cancelled pick brings no media, so
            // nothing is sent and only the visibility is restored.
            if (!media->moviePath.isEmpty())
                self->sendPickedMovie(media->moviePath);
            else if (!media->original.isNull())
                self->sendPickedImage(media->original);
        }
        self->setIsViewDidAppear(true);
        self->helper_.setIsShowingImagePicker(false);
    });
}

void VeskMessageViewController::sendPickedImage(const QImage& image) {
    // A camera photo takes long to encode: its file and thumbnail are written on the global
    // queue, and the message goes (and shows as a row) once they are.
    platform::dispatchToGlobalThenMain(
        this,
        [image, folder = helper_.pictureFolder()] {
            return VeskSDKHelper::imageMessageBody(image, folder);
        },
        [this](const std::optional<ImMessageBody>& body) {
            // The message stays null both when the picture could not be written and when the send
            // gave none, so one hint covers the two cases.
            ImMessagePtr m;
            if (body)
                m = helper_.sendImageBody(
                    *body, chatter(),
                    VeskSDKHelper::messageTypeFromConversationType(int(conversationType())), false,
                    {}, progressDelegateFor(ImMessageBodyType::image));
            if (!m) {
                showHint(localizedString("message.imageSendFail"));
                return;
            }
            addMessageToDataSource(m);
        });
}

void VeskMessageViewController::sendPickedMovie(const QString& moviePath) {
    // Off the GUI thread: other movies than MP4 (the camera records QuickTime) become MP4 first,
    // and the thumbnail is a frame of the MP4; the picked movie goes once both are done.
    QPointer<VeskMessageViewController> self(this);
    platform::dispatchToGlobal([self, moviePath, limits = settings_.movieLimits] {
        const bool mp4Already = moviePath.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive);
        const QString mp4 = mp4Already ? moviePath : vkMp4PathOf(moviePath);
        std::optional<QString> failure;
        // An MP4 is sent as it was picked. Another film is converted first, and the source is
        // removed only after the conversion has worked, so a failed one leaves it in place. If the
        // removal fails, this is logged and the new file is sent all the same.
        if (!mp4Already) {
            failure = vkConvertMovieToMp4(moviePath, mp4, limits);
            if (!failure && QFile::exists(moviePath) && !QFile::remove(moviePath))
                qCWarning(kxChatkitLog) << "failed to remove file, error:" << moviePath;
        }
        const QImage frame = failure ? QImage() : vkVideoFirstFrame(mp4);
        onMain(self, [failure, mp4, frame](VeskMessageViewController& s) {
            // The send returns null too when the file is not there, so both failures end in the
            // same hint. It adds a row and therefore runs on the main thread.
            if (failure || !s.sendVideoMessageWithPath(mp4, frame))
                s.showHint(localizedString("message.videoFail"));
        });
    });
}

void VeskMessageViewController::showFullText(const std::shared_ptr<IMessageModel>& model) {
    // Only text has a full view. The hook-up in wireCell covers cells of all kinds, so other
    // bodies are turned away here.
    if (!model || model->bodyType() != VeskMessageBodyType::text) return;
    // Back from the text, the chat stands where it was.
    scrollToBottomWhenAppear_ = false;
    showScreen(new VeskFullTextViewController(model->text()));
}

void VeskMessageViewController::showScreen(platform::Screen* screen) {
    // With a navigation controller the new screen is pushed onto it. Without one it becomes a
    // child that covers this screen and is deleted with it, and its view is loaded by hand because
    // no controller does so.
    if (auto* nav = navigationController()) {
        nav->pushScreen(screen, true);
    } else {
        screen->setParent(this);
        screen->setGeometry(rect());
        screen->loadViewIfNeeded();
        screen->show();
    }
}

// Recording.

void VeskMessageViewController::recordViewEvent(int event) {
    // A hook takes over the overlay for all events and can be given null when there is no toolbar
    // or record view. By default 1 and 2 end the recording and hide the overlay, while 0, 3 and 4
    // leave it up.
    VeskRecordView* record = toolbar_ ? toolbar_->recordView() : nullptr;
    if (hooks_.didSelectRecordView) {
        hooks_.didSelectRecordView(record, event);
        return;
    }
    if (!record) return;
    switch (event) {
        case 0:
            record->recordButtonTouchDown();
            break;
        case 1:
            record->recordButtonTouchUpInside();
            record->hide();
            break;
        case 2:
            record->recordButtonTouchUpOutside();
            record->hide();
            break;
        case 3:
            record->recordButtonDragInside();
            break;
        case 4:
            record->recordButtonDragOutside();
            break;
        default:
            break;
    }
}

bool VeskMessageViewController::canRecord() const {
    // Allowed unless the user refused the microphone; the first time the question is asked, and
    // its answer counts from the next press on.
    auto& session = platform::AudioSession::shared();
    const auto known = session.recordPermission();
    if (known == platform::AudioSession::RecordPermission::undetermined)
        session.requestRecordPermission([](bool) {});
    return known != platform::AudioSession::RecordPermission::denied;
}

void VeskMessageViewController::startRecording() {
    recordRefused_ = !canRecord();
    // Refused: no overlay and no recording; the lift that follows finds nothing to stop.
    if (recordRefused_) return;
    if (auto* record = toolbar_->recordView()) {
        // The overlay is moved from the toolbar to the screen, so it can stand in the middle and
        // is not cut to the toolbar's area: 140 wide on a screen of 400, it starts at x 130.
        // Changing the parent hides a widget in Qt, so show() has to come afterwards.
        record->setParent(this);
        record->move((width() - record->width()) / 2, (height() - record->height()) / 2);
        record->show();
        record->raise();
    }
    recordViewEvent(0);
    if (!voice_) return;
    // The name joins the time in whole seconds with a random number below 100000, so that two
    // recordings begun in the same second seldom share one. Second 1234567 with 42 gives
    // 123456742.
    const QString name = QStringLiteral("%1%2")
                             .arg(static_cast<qint32>(nowMs() / 1000))
                             .arg(QRandomGenerator::global()->bounded(100000));
    voice_->asyncStartRecordingWithFileName(name, [](VKVoiceResult result) {
        if (result) qCWarning(kxChatkitLog) << localizedString("message.startRecordFail");
    });
}

void VeskMessageViewController::finishRecording() {
    // Reads the refusal noted by startRecording and clears it in one step, so it covers just the
    // lift that belongs to the refused press.
    if (std::exchange(recordRefused_, false)) return;
    recordViewEvent(1);
    if (!voice_) return;
    QPointer<VeskMessageViewController> self(this);
    voice_->asyncStopRecordingWithCompletion(
        [self](const QString& path, qint64 seconds, VKVoiceResult result) {
            // Goes through the main thread, since both ways on from here touch widgets, and ends
            // quietly if the screen was closed while the recorder was stopping.
            onMain(self, [path, seconds, result](VeskMessageViewController& s) {
                // A result that tests true means there is no recording to send. The hint then
                // stays for one second and no message is made.
                if (result) {
                    s.hud_.showHudInView(&s, localizedString("media.timeShort"));
                    s.lastHint_ = QStringLiteral("media.timeShort");
                    QPointer<VeskMessageViewController> guard(&s);
                    QTimer::singleShot(1000, &s, [guard] {
                        if (guard) guard->hud_.hideHud();
                    });
                    return;
                }
                s.sendVoiceMessageWithLocalPath(path, seconds);
            });
        });
}

// The long-press menu.

QStringList VeskMessageViewController::menuItemsForRow(int row) const {
    // Without the canLongPressRow hook no row has a menu, and an empty list means that none is
    // shown. Messages can be deleted, and texts copied as well. The words returned are both the
    // translation keys and what handleLongPress compares with, so a change here has to be made
    // there too.
    if (!hooks_.canLongPressRow || !hooks_.canLongPressRow(row)) return {};
    const VeskChatRows& rows = rows_->rows();
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[std::size_t(row)].isTimeRow())
        return {};
    if (rows[std::size_t(row)].model->bodyType() == VeskMessageBodyType::text)
        return {QStringLiteral(QT_TRANSLATE_NOOP("localizedString", "copy")),
                QStringLiteral(QT_TRANSLATE_NOOP("localizedString", "delete"))};
    return {QStringLiteral(QT_TRANSLATE_NOOP("localizedString", "delete"))};
}

void VeskMessageViewController::handleLongPress(int row) {
    // The hook takes over the whole gesture and the built-in menu is not shown. Even so it is
    // called only for rows that canLongPressRow allows.
    if (hooks_.didLongPressRow) {
        if (hooks_.canLongPressRow && hooks_.canLongPressRow(row)) hooks_.didLongPressRow(row);
        return;
    }
    const QStringList items = menuItemsForRow(row);
    // Items come back only for a message row inside the list, so the row can be read below without
    // another check.
    if (items.isEmpty()) return;
    // The menu acts on the message pressed: rows may shift while it is open (a page or a
    // catch-up reloads them), so its row is looked up again when an item is chosen.
    const QString messageId = rows_->rows()[std::size_t(row)].model->messageId();
    QList<platform::MenuItem> menu;
    for (const QString& item : items) {
        platform::MenuItem entry;
        entry.title = localizedString(item);
        const bool copy = item == QLatin1String("copy");
        // The menu can stay open longer than the screen, so the action holds a guarded pointer. It
        // does nothing either if the message is no longer in the list.
        entry.action = [self = QPointer<VeskMessageViewController>(this), messageId, copy] {
            if (!self) return;
            const int now = self->rowOfMessage(messageId);
            if (now < 0) return;
            if (copy)
                self->copyRow(now);
            else
                self->deleteRow(now);
        };
        menu.append(entry);
    }
    platform::MenuController& controller = platform::MenuController::shared();
    controller.setMenuItems(menu);
    // There may be no cell for the row, or no table. The menu is then still shown, but without a
    // new place to point at.
    if (auto* cell = tableView() ? tableView()->cellForRow({0, row}) : nullptr)
        controller.setTargetRect(cell->rect(), cell);
    controller.setMenuVisible(true, true);
}

int VeskMessageViewController::rowOfMessage(const QString& messageId) const {
    // An empty id would match any row whose message has no id yet, so it is turned away before the
    // search.
    return messageId.isEmpty() ? -1 : veskFindMessageRow(rows_->rows(), messageId);
}

bool VeskMessageViewController::copyRow(int row) {
    const VeskChatRows& rows = rows_->rows();
    // False is returned for row 0, for a row outside the list and for a time row; the pasteboard
    // then keeps what it held.
    if (row < 1 || row >= static_cast<int>(rows.size()) || rows[std::size_t(row)].isTimeRow())
        return false;
    platform::pasteboard::setString(rows[std::size_t(row)].model->text());
    return true;
}

bool VeskMessageViewController::deleteRow(int row) {
    if (row < 1) return false;
    // The rows that go can be more than the one asked for. An empty answer means there is nothing
    // to delete, and the store is not touched.
    const std::vector<int> gone = veskRowsToDelete(rows_->rows(), row);
    if (gone.empty()) return false;
    // The record is read while the row still has its index; after removeChatRows the same number
    // may stand for another row or for none.
    const ImMessagePtr record = VeskImMessage::recordOf(*rows_->rows()[std::size_t(row)].model);
    if (record) {
        chat_.deleteMessage(record);
        // messages_ has to lose the record as well, because didBecomeActive makes all rows from it
        // and would bring the deleted message back.
        messages_.erase(std::remove(messages_.begin(), messages_.end(), record), messages_.end());
    }
    rows_->removeChatRows(gone);
    emit rowsUpdated();
    return true;
}

// Incoming events and rooms.

void VeskMessageViewController::didReceiveMessage(const ImMessagePtr& message) {
    if (!message || message->conversationChatter != chatter()) return;
    // Added before the fetch, so that, with no page on its way, the row is queued ahead of the
    // rebuild for an arrived attachment, which has to find the row by its id.
    addMessageToDataSource(message);
    // Voice files and thumbnails of arriving messages are fetched at once, as for loaded ones.
    downloadMessageAttachments(message);
    sendHasReadResponseForMessages({message}, false);
    if (shouldMarkMessagesAsRead()) chat_.markMessageAsRead(chatter(), message->messageId);
}

void VeskMessageViewController::didReceiveCmdMessage(const ImMessagePtr& message) {
    if (message && message->conversationChatter == chatter())
        showHint(localizedString("receiveCmd"));
}

// Reads the list again instead of adding the messages one by one, since offline messages can
// belong between those already shown. This raises reloads_, so an older page still on its way is
// dropped.
void VeskMessageViewController::didReceiveOfflineMessages(
    const std::vector<ImMessagePtr>& messages) {
    if (messages.empty()) return;
    if (shouldMarkMessagesAsRead()) chat_.markAllMessagesAsRead(chatter());
    // The limit has to lie past all stamps, also one ahead of this device's clock: with now at
    // 1000 and a message stamped 1200 it becomes 1201.
    qint64 newest = nowMs();
    for (const ImMessagePtr& m : messages)
        if (m && m->conversationChatter == chatter()) newest = std::max(newest, m->timestamp);
    if (conversation_->latestMessage)
        newest = std::max(newest, conversation_->latestMessage->timestamp);
    // As many are asked for as are shown plus those that came: 40 and 5 give 45. The 5 may include
    // messages of other conversations, so this can be more than needed.
    loadMessagesBefore({newest + 1, 0}, static_cast<int>(messages_.size() + messages.size()),
                       false);
}

void VeskMessageViewController::noticesAdded(ImConversationType type, const QString& chatter) {
    // An empty chatter addresses all conversations of the type, so this one takes part too. A
    // given chatter has to be the one shown.
    if (type != conversationType() || (!chatter.isEmpty() && chatter != this->chatter())) return;
    qint64 newest = nowMs();
    if (!messages_.empty() && messages_.back())
        newest = std::max(newest, messages_.back()->timestamp);
    if (conversation_->latestMessage)
        newest = std::max(newest, conversation_->latestMessage->timestamp);
    // One more than is shown, so that a new notice does not push the oldest message out of the
    // list: 20 messages shown, 21 asked for.
    loadMessagesBefore({newest + 1, 0}, static_cast<int>(messages_.size() + 1), false);
}

void VeskMessageViewController::groupDidLeave(const std::shared_ptr<ImGroup>& group, int,
                                              const std::optional<ImError>&) {
    // The event also comes for other groups of the account, and a single chat has no group to
    // leave.
    if (conversationType() == ImConversationType::chat || !group || group->groupId != chatter())
        return;
    emit closeRequested();
    // The screens above it go, then the screen itself.
    if (auto* nav = navigationController()) {
        // The order matters: popping this screen takes whatever is on top, so the screens above
        // have to go first.
        nav->popToScreen(this, false);
        nav->popScreen(false);
    }
}

// The name and the room id go into one arg() call. With two calls in a row, a name that contains a
// place marker such as %2 would be filled in by the second.
void VeskMessageViewController::chatroomOccupantDidJoin(const std::shared_ptr<ImChatroom>& room,
                                                        const QString& username) {
    // Only the room shown: hints of the account's other rooms do not belong here.
    if (room && room->chatroomId == chatter())
        showHint(localizedString("chatroom.join")
                     .arg(platform::isolatedText(platform::shownName(username)),
                          platform::isolatedText(room->chatroomId)));
}

void VeskMessageViewController::chatroomOccupantDidLeave(const std::shared_ptr<ImChatroom>& room,
                                                         const QString& username) {
    if (room && room->chatroomId == chatter())
        showHint(localizedString("chatroom.leave")
                     .arg(platform::isolatedText(platform::shownName(username)),
                          platform::isolatedText(room->chatroomId)));
}

void VeskMessageViewController::kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int) {
    if (!room || room->chatroomId != chatter()) return;
    // Set before the screen closes, because the destructor reads it to decide whether the room
    // still has to be left.
    isKicked_ = true;
    lastHint_ = localizedString("chatroom.remove").arg(platform::isolatedText(room->chatroomId));
    emit closeRequested();
    // The screen closes: the one it returns to tells.
    platform::NavigationController* nav = navigationController();
    // Popped before topScreen is asked, so that the hint appears on the screen that stays. Without
    // a navigation controller it is shown on this one.
    if (nav) nav->popScreen(true);
    veskShowHint(nav ? nav->topScreen() : static_cast<QWidget*>(this), lastHint_);
}

// Joins the room while a waiting display is up. The answer can come after the screen has closed,
// so the callback carries the manager, the defaults, the room and the account by itself; the first
// two are plain pointers and have to outlive the request.
void VeskMessageViewController::joinChatroom(const QString& chatroomId) {
    hud_.showHudInView(this, localizedString("chatroom.joining"));
    QPointer<VeskMessageViewController> self(this);
    ImChatManager* chat = &chat_;
    platform::UserDefaults* defaults = &defaults_;
    const QString account = modelContext_.loginAccount;
    chat_.joinChatroom(chatroomId, [self, chat, chatroomId, defaults, account](
                                       const std::shared_ptr<ImChatroom>& room,
                                       const std::optional<ImError>& error) {
        // Being in the room already counts as joined, also when the screen has closed: the room is
        // then left again in that case too.
        const bool joined = !error || error->code == ImErrorCode::alreadyInChatroom;
        if (!self) {
            // The screen closed while the join ran: the join is undone.
            if (joined)
                chat->leaveChatroom(chatroomId, [chat, chatroomId](const auto&, const auto&) {
                    chat->removeConversation(chatroomId, true, true);
                });
            return;
        }
        self->hud_.hideHud();
        if (joined) {
            // The answer may bring no room, as can happen along with an error. The id that was
            // asked for is then remembered, with an empty subject.
            veskRememberJoinedChatroom(*defaults, account, room ? room->chatroomId : chatroomId,
                                       room ? room->chatroomSubject : QString());
        } else {
            self->showHint(
                localizedString("chatroom.joinFailed").arg(platform::isolatedText(chatroomId)));
        }
    });
}

void VeskMessageViewController::showHint(const QString& text) {
    lastHint_ = text;
    // The last argument becomes smaller as the toolbar grows: 4 with a toolbar 46 high, 50 without
    // one.
    veskShowHint(this, text, 50 - (toolbar_ ? toolbar_->height() : 0));
}

}  // namespace kx::app
