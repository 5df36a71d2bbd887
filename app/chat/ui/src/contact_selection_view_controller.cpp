/*
 * Lets the user pick several people from the address book and hands them to whoever opened the
 * picker. The marks live in model_: a tap in the table or among the search results toggles a row
 * there, and the model's selectionChanged signal rebuilds the strip of pictures and the count in
 * the footer. The done button passes the choice to didFinishSelectedSources, whose answer decides
 * whether the picker closes. One cell builder serves both the table and the search results.
 */
#include "chat/ui/contact_selection_view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/vk_remark_image_view.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chatkit/ui/vesk_hud.h"
#include "core/app_manager.h"
#include "platform/navigation_controller.h"

namespace kx::app {
namespace {

constexpr int kPickerFooterHeight = 50;
constexpr int kPickerSearchBarHeight = 44;

}  // namespace

// The people who are already in are only stored here; viewDidLoad locks them once the model has
// its contacts. The footer connection is made before any footer exists, which reloadFooterView
// allows for by returning early.
ContactSelectionViewController::ContactSelectionViewController(
    const KXAppContext& context, const QList<std::shared_ptr<KXUserInfo>>& blockSelectedUsernames,
    QWidget* parent)
    : VKChooseViewController(VKContactChoiceModel::SectionTitleRole, parent),
      context_(context),
      blocked_(blockSelectedUsernames) {
    setObjectName(QStringLiteral("ContactSelectionViewController"));
    setDefaultEditing(true);
    cellForRecord = [this](platform::TableView& table, const QModelIndex& record) {
        return contactCell(table, record);
    };
    setRecordsModel(&model_);
    connect(&model_, &VKContactChoiceModel::selectionChanged, this,
            &ContactSelectionViewController::reloadFooterView);
}

// The order matters: the model is filled before the base loads its view, the search needs the
// table that the base has made, and placeViews and reloadFooterView come last because they touch
// all of these views.
void ContactSelectionViewController::viewDidLoad() {
    // The address book, read once, without the user himself: he is in every group he makes or
    // adds to, and cannot be chosen into it.
    const std::shared_ptr<KXUserInfo> me = context_.session().userInfo();
    const QString myAccount = me ? me->imUser : QString();
    QList<std::shared_ptr<KXUserInfo>> others;
    // Case is ignored, so the account "Alice" also leaves out a contact "alice". If the user's own
    // account is unknown, nobody is left out.
    for (const auto& person : context_.session().contactsList())
        if (!person || myAccount.isEmpty() ||
            person->imUser.compare(myAccount, Qt::CaseInsensitive) != 0)
            others.append(person);
    model_.setContacts(others);
    model_.setLocked(blocked_);
    VKChooseViewController::viewDidLoad();
    setTitle(chatText(QStringLiteral("title.chooseContact")));
    // Done after the base's viewDidLoad, so the bar's right side ends up empty; the footer's
    // button finishes the choice instead.
    navigationItem()->setRightItems({});
    // Marks are the model's: a tap chooses or unchooses, and the row shows it.
    table_->setEditing(false);

    searchBar_ = new VKSearchBar(this);
    searchBar_->setCancelButtonTitle(chatText(QStringLiteral("ok")));
    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("footerView"));
    footer_->setAutoFillBackground(true);
    QPalette palette = footer_->palette();
    // The alpha is int(0.7 * 255) = 178, a grey that lets a little of what is behind show through.
    palette.setColor(QPalette::Window, QColor(207, 210, 213, int(0.7 * 255)));
    footer_->setPalette(palette);
    footerScroll_ = new QScrollArea(footer_);
    footerScroll_->setFrameShape(QFrame::NoFrame);
    footerScroll_->setWidgetResizable(false);
    footerScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    footerScroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    footerScroll_->setWidget(new QWidget);
    done_ = new QPushButton(chatText(QStringLiteral("ok")), footer_);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(10, 82, 104); color: white; border: none; "
                       "font-size: 14px; }"));
    connect(done_, &QPushButton::clicked, this, &ContactSelectionViewController::doneAction);

    search_ = new VKSearchDisplayController(searchBar_, table_);
    search_->setSourceModel(&model_);
    // Search results are drawn by the same contactCell, so marks and locks look alike in both
    // lists.
    search_->cellForRowAtIndexPathCompletion = [this](platform::TableView& table,
                                                      const QModelIndex& record) {
        return contactCell(table, record);
    };
    // toggle takes a row of model_, so the index given here has to belong to model_ and not to the
    // filtered results.
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& record) {
        model_.toggle(record.row());
    };
    // Placing comes first because the footer's tiles take their size from the scroll area's
    // height.
    placeViews();
    reloadFooterView();
}

void ContactSelectionViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    placeViews();
}

// Stacks search bar, table and footer by hand. At 375 x 667 the table gets 667 - 44 - 50 = 573 in
// height and the footer starts at 617; the strip is 375 - 100 = 275 wide and the button runs from
// 295 to 365. The std::max calls keep sizes from going negative in a very small window. A resize
// that comes before the view is loaded finds no table and does nothing.
void ContactSelectionViewController::placeViews() {
    if (!table_) return;
    const int w = width(), h = height();
    searchBar_->setGeometry(0, 0, w, kPickerSearchBarHeight);
    table_->setGeometry(0, kPickerSearchBarHeight, w,
                        std::max(0, h - kPickerSearchBarHeight - kPickerFooterHeight));
    footer_->setGeometry(0, h - kPickerFooterHeight, w, kPickerFooterHeight);
    footerScroll_->setGeometry(10, 0, std::max(0, w - 30 - 70), kPickerFooterHeight - 5);
    done_->setGeometry(w - 80, 8, 70, kPickerFooterHeight - 16);
}

// A dequeued cell still carries the state of its former row, so picture, name, checkmark,
// selection and enabled state are all set on each pass, in the off case too. The cast relies on
// this identifier being used for BaseTableViewCell alone.
platform::TableViewCell* ContactSelectionViewController::contactCell(platform::TableView& table,
                                                                     const QModelIndex& record) {
    const QString id = QStringLiteral("ContactListCell");
    auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(id));
    if (!cell) cell = new BaseTableViewCell(platform::TableViewCell::Style::Default, id);
    veskSetHeadImage(cell->avatarView(), record.data(VKContactChoiceModel::AvatarRole).toString(),
                     chatPicture(QStringLiteral("chatListCellHead.png")), &context_.images());
    cell->setUsername(record.data().toString());
    const bool chosen = record.data(VKContactChoiceModel::ChosenRole).toBool();
    cell->setAccessoryType(chosen ? platform::TableViewCell::Accessory::Checkmark
                                  : platform::TableViewCell::Accessory::None);
    cell->setSelected(chosen);
    cell->setEnabled(!record.data(VKContactChoiceModel::LockedRole).toBool());
    return cell;
}

// The table's own highlight is taken off right after the toggle, since the lasting mark is the one
// kept in the model.
void ContactSelectionViewController::didSelectRecord(const QModelIndex& record) {
    if (!record.isValid()) return;
    model_.toggle(record.row());
    if (auto path = indexPathForRecord(record)) table_->deselectRow(*path);
}

// Builds a new strip on each change instead of patching the old one; QScrollArea deletes its
// former widget when setWidget gives it another. Tiles are squares of the strip's height: with h =
// 45 and three people the strip is 135 wide and the tiles start at 0, 45 and 90. With nobody
// chosen the strip has no width and the button goes back to its plain text.
void ContactSelectionViewController::reloadFooterView() {
    if (!footerScroll_) return;
    const QList<std::shared_ptr<KXUserInfo>> chosen = model_.selectedContacts();
    const int h = footerScroll_->height() > 0 ? footerScroll_->height() : kPickerFooterHeight - 5;
    auto* strip = new QWidget;
    strip->resize(h * int(chosen.size()), h);
    for (int i = 0; i < chosen.size(); ++i) {
        auto* tile = new VKRemarkImageView(QRect(h * i, 0, h, h), strip, &context_.images());
        tile->setImageInfo(QStringLiteral("chatListCellHead.png"),
                           QStringLiteral("chatListCellHead.png"));
        tile->setRemarkUserInfo(chosen[i]);
    }
    footerScroll_->setWidget(strip);
    done_->setText(chosen.isEmpty() ? chatText(QStringLiteral("ok"))
                                    : chatText(QStringLiteral("doneWithCount")).arg(chosen.size()));
}

// A callback that returns false keeps the picker open with its marks untouched, for example when
// too many people are chosen. Without a callback the picker simply closes.
void ContactSelectionViewController::doneAction() {
    if (didFinishSelectedSources && !didFinishSelectedSources(model_.chosenContacts())) return;
    if (auto* nav = navigationController()) nav->popScreen(false);
}

}  // namespace kx::app
