/*
 * Shows the session's contacts in lettered sections with an index and a search bar. sections_
 * holds the contacts and the search state, proxy_ gives the table the roles it expects, and the
 * table's factories build cells and headers from them. Indexes from the table belong to the proxy
 * and must be mapped back before sections_ is asked. A tapped row opens the store list or a chat.
 */
#include "video/ui/contacts_view_controller.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/ui/contact_cells.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/small_views.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "video/ui/store_cells.h"
#include "video/ui/stores_list_view_controller.h"
#include "video/ui/table_roles_proxy.h"
#include "video/ui/video_scenes.h"
#include "video/video_log.h"

namespace kx::app {

namespace {

// Calls back when the watched widget gains focus. Returning false lets the widget handle the event
// itself, so the cursor still appears.
class FocusIn : public QObject {
public:
    FocusIn(QObject* parent, std::function<void()> focused)
        : QObject(parent), focused_(std::move(focused)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) focused_();
        return false;
    }

private:
    std::function<void()> focused_;
};

}  // namespace

KXContactsViewController::KXContactsViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXContactsViewController"));
}

// The table is a child widget and is deleted after the members, sections_ among them. Taking the
// model away first keeps it from reaching into a destroyed one.
KXContactsViewController::~KXContactsViewController() {
    if (table_) table_->setModel(nullptr);
}

void KXContactsViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("通讯录"));
    sections_.setContacts(context_.session().contactsList());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    proxy_ = new KXTableRolesProxy(
        &sections_, {{platform::TableRole::RowHeight, KXContactSectionsModel::rowHeightRole}},
        this);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("contactsTableView"));
    table_->setRowHeight(65);
    table_->setUniformRowHeights(true);
    table_->setSectionHeaderHeight(30);
    table_->registerCell(KXContactTableViewCell::ID(), [this](const QString&) {
        return new KXContactTableViewCell(context_.images());
    });
    // The static cast relies on the registration above, which makes only this cell type for that
    // id.
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXContactTableViewCell*>(table.dequeueCell(KXContactTableViewCell::ID()));
        cell->setCellUserInfo(sections_.contact(proxy_->mapToSource(index)));
        return cell;
    });
    table_->setSectionViewFactory([this](const QModelIndex& section, bool header) {
        return makeSectionHeader(section, header);
    });
    table_->setModel(proxy_, platform::TableView::Sections::topLevelRows);
    QStringList titles;
    for (char c = 'A'; c <= 'Z'; ++c) titles << QString(QLatin1Char(c));
    titles << QStringLiteral("#");
    // The titles are A to Z and "#", 27 in all. The callback names no section; the handler below
    // finds the place from the title itself.
    table_->setSectionIndexTitles(titles, [](const QString&, int) { return -1; });
    connect(table_, &platform::TableView::sectionIndexTitleChosen, this,
            [this](int, const QString& title) {
                // A title without a place, such as a letter no contact falls under, leaves the
                // table where it is.
                if (const auto place = sections_.placeForIndexTitle(title))
                    table_->scrollToRow({place->first, place->second},
                                        platform::TableView::ScrollPosition::Bottom);
            });
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectRow(proxy_->mapToSource(index)); });

    searchBar_ = new platform::SearchBar;
    searchBar_->setFixedHeight(44);
    searchBar_->setPlaceholder(QStringLiteral("搜索联系人"));
    // Focus alone opens the search, before a letter is typed.
    searchBar_->field()->installEventFilter(
        new FocusIn(searchBar_, [this] { setSearchActive(true); }));
    connect(searchBar_, &platform::SearchBar::textChanged, this, [this](const QString& text) {
        setSearchActive(true);
        sections_.setSearchText(text);
    });
    connect(searchBar_, &platform::SearchBar::cancelled, this, [this] { setSearchActive(false); });
    table_->setTableHeaderView(searchBar_);
    layout->addWidget(table_);
}

// Focus and each change of the text call this, so an unchanged state returns at once and does not
// reload the table.
void KXContactsViewController::setSearchActive(bool active) {
    if (sections_.isSearchActive() == active) return;
    if (!active) {
        // Clearing the text would otherwise run the textChanged handler in the middle of closing
        // the search.
        const QSignalBlocker block(searchBar_);
        searchBar_->setText(QString());
    }
    sections_.setSearchActive(active);
    // Text already in the bar is applied at once when the search opens.
    if (active) sections_.setSearchText(searchBar_->text());
    table_->reloadData();
}

// Footers get no view, and during a search the header is an empty widget instead of a letter and a
// count. The width of 320 serves while the screen has none yet.
QWidget* KXContactsViewController::makeSectionHeader(const QModelIndex& section, bool header) {
    if (!header) return nullptr;
    if (sections_.isSearchActive()) return new QWidget;
    const QModelIndex source = proxy_->mapToSource(section);
    auto* view = new KXStoresListSectionHeaderView(width() > 0 ? width() : 320);
    view->titleBtn()->setText(platform::literalButtonText(
        source.data(KXContactSectionsModel::sectionKeyRole).toString()));
    view->sumLabel()->setText(source.data(KXContactSectionsModel::countTextRole).toString());
    return view;
}

// With pushType_ 1 the list does not react to taps. A store contact opens the store list outside a
// search; during one, the same row goes on to the chat like any other. chatOpened is emitted
// before the scene is looked up, so listeners hear of it even if no chat screen exists.
void KXContactsViewController::didSelectRow(const QModelIndex& sourceIndex) {
    if (pushType_ == 1) return;
    const auto row = sections_.contact(sourceIndex);
    if (!row) return;
    if (!sections_.isSearchActive() && row->isStoreContact) {
        performSegue(QStringLiteral("contactStorePush"), this);
        return;
    }
    contactUserInfo_ = row;
    emit chatOpened(row->imUser);
    // The chat screens come with their own folder, reached by scene id.
    if (!storyboard() || !storyboard()->hasScene(kChatScene)) {
        qCInfo(kxVideoLog) << "no chat screen to open for" << row->imUser;
        return;
    }
    // The pointer owns the chat screen until it is released to pushScreen. Without a navigation
    // controller the screen is destroyed on return.
    std::unique_ptr<platform::Screen> chat = storyboard()->instantiate(kChatScene);
    chat->setProperty("conversationChatter", row->imUser);
    chat->setProperty("conversationType", 0);
    if (auto* nav = navigationController()) nav->pushScreen(chat.release(), true);
}

// Gives the store list the session's user and push type 1. A destination of another class fails
// the cast and is left unchanged.
void KXContactsViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier == QLatin1String("contactStorePush")) {
        if (auto* list = qobject_cast<KXStoresListViewController*>(segue.destination())) {
            list->setStoreUserInfo(context_.session().userInfo());
            list->setPushType(1);
        }
    } else if (segue.identifier == QLatin1String("contactPersonInfoPush") && segue.destination()) {
        segue.destination()->setProperty("pushType", 1);
    }
}

}  // namespace kx::app
