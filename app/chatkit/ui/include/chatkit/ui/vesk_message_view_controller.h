#pragma once
// The kit's screen of one conversation: time rows and message rows above the input bar, older
// messages page by page from the pull-down header. It sends what the user writes (text with
// emoji codes, voice from the hold-to-talk button, pictures), follows the service's events
// (send results and refusals, progress, arriving and offline messages, read receipts, finished
// downloads, room kicks and occupants) and acknowledges reading one-to-one messages while it is
// visible. Rows and models are made on the screen's own serial worker from copies; every list
// the table reads is changed on the GUI thread only.
#include <QPointer>
#include <functional>
#include <memory>

#include "chatkit/ui/vesk_chat_rows_model.h"
#include "chatkit/ui/vesk_hud.h"
#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "chatkit/vesk_chat_rows.h"
#include "chatkit/vesk_message_model.h"
#include "chatkit/vesk_message_read_manager.h"
#include "chatkit/vesk_read_acks.h"
#include "chatkit/vesk_sdk_helper.h"
#include "chatkit/vesk_shown_fetch_budget.h"
#include "chatkit/vk_movie_converter.h"
#include "core/im_attachment_limits.h"
#include "core/im_chat_manager.h"
#include "platform/dispatch.h"
#include "platform/image_picker.h"

namespace platform {
class ImageLoader;
class UserDefaults;
}  // namespace platform

namespace kx::app {

class VeskChatBarMoreView;
class VeskChatToolbar;
class VeskMessageCell;
class VeskRecordView;
class VKCDDeviceManager;

// What a subclass or the app changes of the screen's defaults; every hook is optional.
struct VeskMessageScreenHooks {
    // The model of a message row (null: no row); the kit's model otherwise.
    std::function<std::shared_ptr<IMessageModel>(const ImMessagePtr&)> modelForMessage;
    // A time row's text; the kit's chat time text otherwise.
    std::function<QString(const QDateTime&)> stringForDate;
    // Whether a long press on a row opens the menu; without it there is no menu.
    std::function<bool(int row)> canLongPressRow;
    // Overrides the kit's read-ack rule (asked with opened = false).
    std::function<bool(const ImMessagePtr&, bool opened)> shouldSendReadAck;
    // A bubble tap the app takes over (true: the kit only acknowledges the message).
    std::function<bool(const std::shared_ptr<IMessageModel>&)> didSelectMessage;
    // The cell of a message row (null: the kit's cell). A cell handed out is wired to the
    // screen's taps once, like the kit's own.
    std::function<VeskMessageCell*(platform::TableView&, const std::shared_ptr<IMessageModel>&)>
        cellForMessageModel;
    // The height of a message row for the table's width (0: the kit's height).
    std::function<double(IMessageModel&, double width)> heightForMessageModel;
    // An avatar tap; without it the screen only keeps its scroll place for the return.
    std::function<void(const std::shared_ptr<IMessageModel>&)> didSelectAvatar;
    // A permitted long press; replaces the kit's own menu.
    std::function<void(int row)> didLongPressRow;
    // The pictures a tap opens (QImage items); without it the platform's photo browser is
    // presented over the screen.
    std::function<void(const QVariantList& photos)> showPhotos;
    // The service reported a message of this conversation sent; without it the row redraws.
    std::function<void(const std::shared_ptr<IMessageModel>&)> didSendMessageModel;
    // A send failed or the server refused the message; without it the row redraws (and a
    // refusal for its words shows the hint).
    std::function<void(const std::shared_ptr<IMessageModel>&, const ImError&)>
        didFailSendingMessageModel;
    // The peer's read receipt for a shown message; without it the row redraws.
    std::function<void(const std::shared_ptr<IMessageModel>&)> didReceiveHasReadAckForModel;
    // An item of the more panel by index.
    std::function<void(VeskChatBarMoreView*, qint64 index)> didSelectMoreView;
    // Who hears the upload of a picture, voice or video message (null: the screen).
    std::function<ImProgressDelegate*(ImMessageBodyType)> progressDelegateForMessageBodyType;
    // After the screen stored a transfer's progress in the row of a shown message.
    std::function<void(float, const std::shared_ptr<IMessageModel>&, const ImMessageBody&)>
        updateProgress;
    // A page of messages before the time stamp, oldest first; called on the screen's worker.
    // Without it the conversation's own.
    std::function<std::vector<ImMessagePtr>(qint64 beforeMs, int count)> loadMessageFromTimestamp;
    // Whether arriving messages are marked read; without it: the app active and the screen
    // visible.
    std::function<bool()> shouldMarkMessagesAsRead;
    // The hold-to-talk overlay's events (0 touch down, 1 up inside, 2 up outside, 3 drag inside,
    // 4 drag outside); with it the app drives the overlay and the kit only records.
    std::function<void(VeskRecordView*, int event)> didSelectRecordView;
};

struct VeskMessageScreenSettings {
    int messageCountOfPage = 10;
    double timeCellHeight = 30;
    // Where pictures to send are written.
    QString pictureFolder;
    // Where the rows' pictures by address (avatars, sent pictures) come from: the app context's
    // loader; none: their placeholders stay.
    platform::ImageLoader* imageLoader = nullptr;
    // Picked movies that are not MP4 are converted within these bounds.
    VKMovieConversionLimits movieLimits;
};

class VeskMessageViewController : public VeskRefreshTableViewController,
                                  public ImChatManagerDelegate,
                                  public ImProgressDelegate {
    Q_OBJECT
public:
    // Null for an empty chatter. `voice` is the voice manager for recording and playback (the
    // screen makes its own when none is given); `defaults` keeps the joined rooms.
    static VeskMessageViewController* create(ImChatManager& chat, platform::UserDefaults& defaults,
                                             const QString& chatter, ImConversationType type,
                                             VeskMessageModelContext modelContext,
                                             VeskMessageScreenSettings settings = {},
                                             VKCDDeviceManager* voice = nullptr,
                                             QWidget* parent = nullptr);
    ~VeskMessageViewController() override;

    const std::shared_ptr<ImConversation>& conversation() const { return conversation_; }
    QString chatter() const { return conversation_->chatter; }
    ImConversationType conversationType() const { return conversation_->conversationType; }
    VeskMessageScreenHooks& hooks() { return hooks_; }
    VeskChatRowsModel* rowsModel() const { return rows_; }
    const std::vector<ImMessagePtr>& messsagesSource() const { return messages_; }
    VeskChatToolbar* chatToolbar() const { return toolbar_; }
    VeskSDKHelper& sdkHelper() { return helper_; }
    VeskMessageReadManager& readManager() { return readManager_; }

    bool isViewDidAppear() const { return isViewDidAppear_; }
    // Visible: acknowledges what waits for it and marks the conversation read.
    Q_INVOKABLE void setIsViewDidAppear(bool visible);
    // The app went to the background (no acks, no read marks) or came back (rows rebuilt,
    // acks caught up). A loaded screen follows the application's life cycle by itself: resigning
    // active counts as the background, becoming active brings it back.
    void setAppInBackground(bool background);
    bool isAppInBackground() const { return appInBackground_; }
    // The app became active: the rows are rebuilt and, while visible, acks are caught up.
    void didBecomeActive();
    bool isKicked() const { return isKicked_; }
    bool isPlayingAudio() const { return isPlayingAudio_; }
    bool scrollToBottomWhenAppear() const { return scrollToBottomWhenAppear_; }
    // The picker the more panel has up (null when none).
    platform::ImagePicker* imagePicker() const { return imagePicker_; }

    // Sending; each shows its message at once.
    ImMessagePtr sendTextMessage(const QString& text, const QVariantMap& ext = {});
    ImMessagePtr sendImageMessage(const QImage& image);
    // A photo the user picked or took: encoded off the GUI thread, then sent and shown; a photo
    // that cannot be written shows "message.imageSendFail".
    void sendPickedImage(const QImage& image);
    ImMessagePtr sendVoiceMessageWithLocalPath(const QString& path, qint64 seconds);
    // `firstFrame`: the thumbnail, taken off the GUI thread (none: the video goes without).
    ImMessagePtr sendVideoMessageWithPath(const QString& path, const QImage& firstFrame = {});
    ImMessagePtr sendLocationMessage(double latitude, double longitude, const QString& address);

    void addMessageToDataSource(const ImMessagePtr& message);
    void reloadTableViewDataWithMessage(const ImMessagePtr& message);
    // The pull-down header: the page before the oldest shown message.
    void tableViewDidTriggerHeaderRefresh() override;

    // Row taps (also what the cells' signals reach).
    void messageCellSelected(const std::shared_ptr<IMessageModel>& model);
    // The whole text of a message whose bubble shows only its start, on a screen of its own.
    void showFullText(const std::shared_ptr<IMessageModel>& model);
    void statusButtonSelected(const std::shared_ptr<IMessageModel>& model);
    // The row of a shown message now; -1 when it has none.
    int rowOfMessage(const QString& messageId) const;
    // The long-press menu's actions on a row: the text to the clipboard, the message removed.
    bool copyRow(int row);
    bool deleteRow(int row);
    // The menu's items for a row: copy and delete for a text, delete otherwise; none without
    // permission.
    QStringList menuItemsForRow(int row) const;
    // A long press on a row: the menu over its cell, when the row may have one.
    void handleLongPress(int row);
    // A tap on the list: editing ends, the keyboard and the input bar's panels close.
    void keyBoardHidden();

    // Chat rooms: the join of a room screen (made on load) and its remembered list.
    void joinChatroom(const QString& chatroomId);

    // The hint last shown (its key or text), for the tests and the tour.
    QString lastHint() const { return lastHint_; }

signals:
    // The rows changed on the GUI thread (a page, an added message, a replaced row).
    void rowsUpdated();
    // "callOutWithChatter": the more panel asked for a call (0 voice, 1 video).
    void callOutWithChatter(const QString& chatter, int type);
    // The screen wants to go (kicked out of its room, its group left).
    void closeRequested();

protected:
    VeskMessageViewController(ImChatManager& chat, platform::UserDefaults& defaults,
                              const QString& chatter, ImConversationType type,
                              VeskMessageModelContext modelContext,
                              VeskMessageScreenSettings settings, VKCDDeviceManager* voice,
                              QWidget* parent);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void resizeEvent(QResizeEvent* event) override;

    // A screen made before its conversation is known (the storyboard's, whose opener sets the
    // chatter afterwards) binds it here, before it loads.
    void bindConversation(const QString& chatter, ImConversationType type);
    // The rows the table shows and the messages behind them, for a subclass that removes some.
    void replaceRowsAndMessages(VeskChatRows rows, std::vector<ImMessagePtr> messages);
    // Sets the time of the last time row (-1: the next message opens a new one).
    void resetMessageTimeIntervalTag();
    void showHint(const QString& text);
    // Connects a message cell's taps to the screen, once.
    void wireCell(VeskMessageCell* cell);

    // The service's events.
    void didReceiveMessage(const ImMessagePtr& message) override;
    void didReceiveCmdMessage(const ImMessagePtr& message) override;
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& messages) override;
    // A notice of the service's came into this conversation: the rows are read again, as after
    // offline messages, so that it shows at its place.
    void noticesAdded(ImConversationType type, const QString& chatter) override;
    void didSendMessage(const ImMessagePtr& message, const std::optional<ImError>& error) override;
    void didReceiveMessageId(const QString& messageId, const QString& chatter,
                             const std::optional<ImError>& error) override;
    void didReceiveHasReadResponse(const std::shared_ptr<ImReceipt>& receipt) override;
    void didMessageAttachmentsStatusChanged(const ImMessagePtr& message,
                                            const std::optional<ImError>& error) override;
    void groupDidLeave(const std::shared_ptr<ImGroup>& group, int reason,
                       const std::optional<ImError>& error) override;
    void chatroomOccupantDidJoin(const std::shared_ptr<ImChatroom>& room,
                                 const QString& username) override;
    void chatroomOccupantDidLeave(const std::shared_ptr<ImChatroom>& room,
                                  const QString& username) override;
    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int reason) override;
    void setProgress(float progress, const ImMessagePtr& message,
                     const ImMessageBody& body) override;

private:
    VeskChatRowMaker rowMaker() const;
    void loadMessagesBefore(ImMessageOrder before, int count, bool append);
    void applyPage(const std::vector<ImMessagePtr>& page, VeskChatRows rows, bool append);
    void addHeldMessages();
    void downloadMessageAttachments(const ImMessagePtr& message);
    void sendHasReadResponseForMessages(const std::vector<ImMessagePtr>& messages, bool opened);
    bool shouldMarkMessagesAsRead() const;
    VeskReadAckState readAckState() const;
    void followApplicationState();
    ImProgressDelegate* progressDelegateFor(ImMessageBodyType type);
    bool canRecord() const;
    void recordViewEvent(int event);
    void scrollViewToBottom();
    void pickMedia(bool camera);
    void sendPickedMovie(const QString& moviePath);
    void showScreen(platform::Screen* screen);
    void startRecording();
    void finishRecording();
    void playVoice(const std::shared_ptr<IMessageModel>& model);
    void playVideo(const std::shared_ptr<IMessageModel>& model);
    void showPictureFile(const QString& path);
    void showPhotoBrowser(const QVariantList& photos);
    void wireToolbar();
    void tellOpen(bool open);
    platform::TableView::CellFactory cellFactory();

    ImChatManager& chat_;
    platform::UserDefaults& defaults_;
    std::shared_ptr<ImConversation> conversation_;
    VeskMessageModelContext modelContext_;
    VeskMessageScreenSettings settings_;
    VeskMessageScreenHooks hooks_;
    VeskSDKHelper helper_;
    VeskMessageReadManager readManager_;
    std::unique_ptr<VKCDDeviceManager> ownVoice_;
    VKCDDeviceManager* voice_;

    std::vector<ImMessagePtr> messages_;  // oldest first, GUI thread
    VeskChatRowsModel* rows_;
    VeskChatToolbar* toolbar_ = nullptr;
    QPointer<platform::ImagePicker> imagePicker_;
    VeskHud hud_;
    // What the rows fetch by themselves of each sender's attachments while the screen is open.
    VeskShownFetchBudget shownFetches_{ImAttachmentLimits{}.shownBytesPerSender};
    // The serial worker: formats rows and makes models. The time tag lives with it and is
    // touched only by its jobs.
    platform::SerialQueue queue_;
    // Counts the times the rows were replaced whole (a cleared chat): a row formatted for the
    // rows before is dropped, not added to the new ones.
    quint64 rowsEpoch_ = 0;
    std::shared_ptr<double> queueTimeTag_ = std::make_shared<double>(-1);
    // The pages asked and not yet in (a pull waits for none), and the times the list was read
    // again whole.
    int pagesLoading_ = 0;
    quint64 reloads_ = 0;
    // Messages to add that came while a page was on its way, added once none is.
    std::vector<ImMessagePtr> heldMessages_;

    bool isViewDidAppear_ = false;
    bool appInBackground_ = false;
    bool isKicked_ = false;
    // The chat service was told this screen has the conversation open (told again when it
    // goes): what the user has open is caught up first.
    bool toldOpen_ = false;
    bool isPlayingAudio_ = false;
    bool recordRefused_ = false;  // the press that started it found the microphone refused
    bool scrollToBottomWhenAppear_ = true;
    QString lastHint_;
};

}  // namespace kx::app
