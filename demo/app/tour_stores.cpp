// The store screens in the tour: the store list with its letter index, the region panel and the
// filtered list, a store's details, and the add-store form from the region picker to the new
// store in the reloaded list. The list is opened by its scene id on the home's navigation stack.
#include <QImage>
#include <QPainter>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/detailed_store_view_controller.h"
#include "video/ui/store_group_list_controller.h"
#include "video/ui/stores_list_view_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;

namespace demo {

namespace {

// Opens a fresh list with the given push type and waits for its first filling. The push type and
// the user are set before the push, so they are in place when the screen appears.
KXStoresListViewController* openStoreList(demo_tour_t& tour, platform::NavigationController& nav,
                                          qulonglong pushType) {
    platform::Storyboard* board = tour.home->storyboard();
    auto list =
        board ? board->instantiateAs<KXStoresListViewController>(kStoresListScene) : nullptr;
    if (!list) {
        tour.fail(QStringLiteral("no store list scene"));
        return nullptr;
    }
    list->setPushType(pushType);
    // As the menu and the address book do: the signed-in user's rights apply.
    list->setStoreUserInfo(tour.shell.context().session().userInfo());
    bool shown = false;
    QObject::connect(list.get(), &KXStoresListViewController::storesShown,
                     [&shown] { shown = true; });
    KXStoresListViewController* screen = list.release();
    nav.pushScreen(screen, true);
    // A list that does not fill in time is recorded as a failure but still returned. Null
    // therefore means just one thing to the callers: the scene could not be made.
    if (!waitFor([&] { return shown; }, 10000))
        tour.fail(QStringLiteral("the store list did not fill"));
    return screen;
}

// Looks through the root's own groupArray and does not descend, so a region at a deeper level is
// found only if that array lists it too. Nodes of another groupType are passed over even if the
// name matches, and the first match wins.
std::shared_ptr<KXGroupNode> regionNamed(const KXGroupNode& root, const QString& name) {
    for (const auto& node : root.groupArray)
        if (node->groupType == 0 && node->groupName == name) return node;
    return nullptr;
}

// The model has two levels: sections at the top and stores as their children, which is why the
// inner rowCount and index take the section as parent. Names are compared with the displayed text,
// and an invalid index means no such store.
QModelIndex storeNamed(KXStoreSectionsModel& model, const QString& name) {
    for (int s = 0; s < model.rowCount(); ++s) {
        const QModelIndex section = model.index(s, 0);
        for (int r = 0; r < model.rowCount(section); ++r)
            if (model.index(r, 0, section).data().toString() == name)
                return model.index(r, 0, section);
    }
    return {};
}

QImage shopIcon() {
    QImage image(240, 240, QImage::Format_RGB32);
    image.fill(QColor(53, 151, 194));
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont font = p.font();
    // A size in pixels keeps the character at 96 of the image's 240 pixels whatever the screen's
    // resolution, which a point size would not.
    font.setPixelSize(96);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("新"));
    return image;
}

}  // namespace

// Makes three passes, each with a newly opened list and each going back to the home screen at its
// end: browsing and filtering, details, and adding. Adding comes last because it changes the store
// tree that the other two read. Some failures are only recorded and the tour goes on, while those
// that leave no screen to work with return.
void runStoresTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("stores: no home to start from"));
    KXAppManager& session = tour.shell.context().session();

    // The store list with its sections and letter index.
    KXStoresListViewController* list = openStoreList(tour, *nav, 0);
    // openStoreList has already recorded the failure, so nothing is added here.
    if (!list) return;
    tour.log.line(QStringLiteral("store list: %1 stores in %2 sections")
                      .arg(list->sectionsModel().storeCount())
                      .arg(list->storesListTableView()->numberOfSections()));
    settle(300);
    tour.save(QStringLiteral("stores-list.png"));
    list->chooseIndexTitle(QStringLiteral("N"));
    settle(300);
    tour.save(QStringLiteral("stores-list-index-n.png"));

    // The region panel, a region chosen, and the filtered list.
    list->segValueChanged(list->segRightButton());
    const auto south = regionNamed(*session.groupNode(), QStringLiteral("华南区"));
    const auto guangdong = regionNamed(*session.groupNode(), QStringLiteral("广东"));
    // Chosen from the outside in, first 华南区 and then 广东. Both regions are used again in the
    // add-store picker. If one is missing the failure is recorded and the pictures are still
    // taken.
    if (south && guangdong) {
        list->didSelectRegion(south);
        list->didSelectRegion(guangdong);
    } else {
        tour.fail(QStringLiteral("stores: the sample regions are missing"));
    }
    settle(300);
    tour.save(QStringLiteral("stores-region-panel.png"));
    list->ensureBtnPressed();
    settle(300);
    tour.log.line(QStringLiteral("filtered by 广东: %1 sections")
                      .arg(list->storesListTableView()->numberOfSections()));
    tour.save(QStringLiteral("stores-filtered.png"));
    nav->popToScreen(tour.home, false);
    settle(100);

    // A store's details (the list opened for details, as the address book opens it).
    KXStoresListViewController* forDetails = openStoreList(tour, *nav, 1);
    if (!forDetails) return;
    const QModelIndex bay = storeNamed(forDetails->sectionsModel(), QStringLiteral("深圳湾店"));
    forDetails->didSelectStore(bay);
    // Read straight after the selection, so didSelectStore has to push the details before it
    // returns.
    auto* details = qobject_cast<KXDetailedStoreViewController*>(nav->topScreen());
    bool filled = false;
    if (details) {
        // The screen is already open when this is connected, so the wait counts only content shown
        // from here on.
        QObject::connect(details, &KXDetailedStoreViewController::contentShown,
                         [&filled] { filled = true; });
        if (!waitFor([&] { return filled; }, 10000))
            tour.fail(QStringLiteral("store details did not come"));
        tour.log.line(
            QStringLiteral("details of 深圳湾店: region %1, number %2")
                .arg(details->districtTextField()->text(), details->codeTextField()->text()));
        settle(300);
        tour.save(QStringLiteral("store-details.png"));
    } else {
        tour.fail(QStringLiteral("store details did not open"));
    }
    // Drops whatever lies above the home screen, whether or not the details opened.
    nav->popToScreen(tour.home, false);
    settle(100);

    // Adding a store: from the list's add button, the region from the picker, the form filled.
    list = openStoreList(tour, *nav, 0);
    if (!list || list->navigationItem()->rightItems().isEmpty())
        return tour.fail(QStringLiteral("no add-store button on the store list"));
    // Counted before the form opens, as the number the reloaded list has to exceed at the end.
    const int before = list->sectionsModel().storeCount();
    list->navigationItem()->rightItems().first()->trigger();
    auto* form = qobject_cast<KXAddStoreController*>(nav->topScreen());
    if (!form) return tour.fail(QStringLiteral("the add-store form did not open"));
    // The picker comes up inside a navigation controller of its own, so the code goes through the
    // presented screen to that controller's top screen.
    form->performSegue(QStringLiteral("storesGroupModal"), form);
    auto* pickerNav = qobject_cast<platform::NavigationController*>(form->presentedScreen());
    auto* picker =
        pickerNav ? qobject_cast<KXStoreGroupListController*>(pickerNav->topScreen()) : nullptr;
    if (!picker) return tour.fail(QStringLiteral("the region picker did not open"));
    const auto shenzhen = regionNamed(*session.groupNode(), QStringLiteral("深圳"));
    // One level deeper than the filter above: 华南区, then 广东, then 深圳. Unless all three were found
    // nothing is chosen, and the picker is closed as it stands.
    if (south && guangdong && shenzhen) {
        picker->didSelectRegion(south);
        picker->didSelectRegion(guangdong);
        picker->didSelectRegion(shenzhen);
    }
    settle(300);
    tour.save(QStringLiteral("add-store-region-picker.png"));
    picker->doneBarItemTouch();
    settle(100);
    form->shopNoTextField()->setText(QStringLiteral("SZ-088"));
    // The name holds &, < and >, which markup such as XML reserves, so it survives a trip through
    // markup only if it is escaped there. It begins with A, the index letter chosen for the last
    // picture.
    form->shopNameTextField()->setText(QStringLiteral("A&B <1> 科技园店"));
    form->typeTextField()->setText(QStringLiteral("社区店"));
    form->telTextField()->setText(QStringLiteral("0755-86000088"));
    form->addressTextField()->setText(QStringLiteral("深圳市南山区科技园 8 号"));
    form->openTimeTextField()->setText(QStringLiteral("08:00-23:00"));
    form->squareTextField()->setText(QStringLiteral("120"));
    form->setIconImage(shopIcon());
    settle(300);
    tour.save(QStringLiteral("add-store-form.png"));
    QString shown;
    QObject::connect(form, &KXAddStoreController::messageShown,
                     [&shown](const QString& text) { shown = text; });
    form->addBtnPressed();
    // An empty string stands for no message yet, so a message with empty text would not end the
    // wait.
    if (!waitFor([&] { return !shown.isEmpty(); }, 10000))
        return tour.fail(QStringLiteral("adding the store got no answer"));
    tour.log.line(QStringLiteral("add store: the app shows %1").arg(shown));
    settle(200);
    tour.save(QStringLiteral("add-store-sent.png"));
    // Success is judged by the exact text the app shows. If that wording changes, this line has to
    // change with it, or the tour fails although the store was added.
    if (shown != QStringLiteral("添加门店成功"))
        return tour.fail(QStringLiteral("the store was not added"));
    // The form closes itself; the list shows the reloaded tree with the new store.
    bool grown = false;
    // Worked out again at each load, so a reload that brings no new store leaves it false: with 6
    // stores before, 6 is not enough and 7 is.
    QObject::connect(&list->sectionsModel(), &KXStoreSectionsModel::loaded,
                     [&] { grown = list->sectionsModel().storeCount() > before; });
    // Both have to hold: the form has closed, leaving this same list on top, and the list has
    // grown.
    if (!waitFor([&] { return nav->topScreen() == list && grown; }, 10000))
        return tour.fail(QStringLiteral("the new store is not in the list"));
    list->chooseIndexTitle(QStringLiteral("A"));
    settle(300);
    tour.log.line(QStringLiteral("store list after adding: %1 stores")
                      .arg(list->sectionsModel().storeCount()));
    tour.save(QStringLiteral("stores-list-after-adding.png"));
    nav->popToScreen(tour.home, false);
    settle(100);
}

}  // namespace demo
