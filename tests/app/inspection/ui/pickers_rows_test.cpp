// The inspection forms' pickers and rows: the template picker (rows fold out one at a time, a
// choice posts once and returns), the handler picker against canned "GetHandlers" replies (one
// post per choice, none on cancel, a row that never edits), the layout records' rectangles and
// heights, and the items rows (one button per item after any rebuild, a toggle writes the item).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/handler_list.h"
#include "inspection/inspection_events.h"
#include "inspection/ui/form_rows.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/row_layouts.h"
#include "inspection/ui/templates_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/table_roles.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

// Builds a template whose items all differ in name, score and type id. The score is one above the
// index (item 3 is "item 3" with score "4"), so a title that shows the score cannot pass by
// showing the index. The id and the selected flags keep their defaults.
std::shared_ptr<KXTemplateInfo> makeTemplate(const QString& name, int items,
                                             const QString& comment = QString()) {
    auto info = std::make_shared<KXTemplateInfo>();
    info->name = name;
    info->comment = comment;
    for (int k = 0; k < items; ++k) {
        auto item = std::make_shared<KXPatrolType>();
        item->name = QStringLiteral("item %1").arg(k);
        item->score = QString::number(k + 1);
        item->typeId = QString::number(100 + k);
        info->patrolTypes.append(item);
    }
    return info;
}

// Each photo gets a red 4 by 4 picture right here and is marked as edited, so the layout and row
// tests have images without any server answering. The URLs differ by index only.
QList<std::shared_ptr<KXPhoto>> photos(int n) {
    QList<std::shared_ptr<KXPhoto>> list;
    for (int i = 0; i < n; ++i) {
        auto photo =
            KXPhoto::photoWithURL(QUrl(QStringLiteral("https://127.0.0.1:1/%1.jpg").arg(i)));
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        photo->setUnderlyingImage(picture);
        photo->setImageEditted(true);
        list.append(photo);
    }
    return list;
}

// Counts the posts of one event while it lives.
struct EventCounter {
    // The observer captures `this`, so a counter has to stay where it was built and must not be
    // copied: a copy's destructor would remove the same token a second time.
    explicit EventCounter(const char* name) {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            QLatin1String(name), [this](const platform::Notification& n) {
                ++count;
                // Keeps the payload of the latest post. Where that is a shared pointer, the object
                // lives on here after the screen that posted it is gone.
                last = n.object;
            });
    }
    ~EventCounter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    // These initialisers run before the constructor's body although they stand below it, so the
    // zero does not overwrite the token stored there.
    int count = 0;
    QVariant last;
    platform::NotificationCenter::Token token = 0;
};

// Base of the tests that need the app's services. The folder is declared before the services
// because they are built from its path. Destruction runs the other way round, so the services end
// before the folder is removed.
class FormPieces : public testing::Test {
protected:
    FormPieces() : services(folder.path()) {}
    QTemporaryDir folder;
    kx::test::TestAppServices services;
};

}  // namespace

// --- template picker ---------------------------------------------------------------------------

TEST(TemplateFrame, FoldedAndUnfoldedHeights) {
    KXTemplateViewFrame frame(320);
    frame.setTempInfo(makeTemplate(QStringLiteral("Store front"), 2, QStringLiteral("short")));
    // The numbers fit together on a 320 wide row: the title runs from 5 to 270, where the button
    // starts, and both are centred at y 22 (7 + 15 and 14.5 + 7.5). The title ends at 37, and 10
    // more make the folded height of 47.
    EXPECT_EQ(frame.buttonFrame(), QRectF(270, 14.5, 15, 15));
    EXPECT_EQ(frame.titleFrame(), QRectF(5, 7, 265, 30));
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 47);

    frame.setExpanded(true);
    // The text is measured instead of written down as a number, since its size depends on the
    // machine's fonts. The width 310 is the row's 320 less 5 on either side. The comment starts at
    // 37, right under the title, so the 10 below it remain in the unfolded height.
    const QSizeF line = measuredCommentSize(QStringLiteral("short"), 310);
    EXPECT_GT(line.height(), 0);
    EXPECT_EQ(frame.commentFrame(), QRectF(QPointF(5, 37), line));
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 47 + line.height());

    // Folding has to clear the comment's rectangle as well as the height, or a cell could still
    // place the comment.
    frame.setExpanded(false);
    EXPECT_TRUE(frame.commentFrame().isNull());
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 47);

    // Without a description the row unfolds to its folded height.
    KXTemplateViewFrame bare(320);
    bare.setTempInfo(makeTemplate(QStringLiteral("Bare"), 0));
    bare.setExpanded(true);
    EXPECT_TRUE(bare.isExpanded());
    EXPECT_DOUBLE_EQ(bare.rowHeight(), 47);
}

TEST(TemplateListModel, UnfoldsOneRowAtATime) {
    KXTemplateListModel model(320);
    // The tester listens to the model's signals and checks its consistency at each change; Fatal
    // aborts the test on a violation. Being declared after the model, it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    model.setList({makeTemplate("A", 1, "first description"), makeTemplate("B", 1, "second"),
                   makeTemplate("C", 0)});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("B"));
    EXPECT_EQ(model.index(0).data(platform::TableRole::RowHeight).toInt(), 47);

    model.setExpanded(0, true);
    EXPECT_TRUE(model.frame(0).isExpanded());
    // The role is read as a whole number, so the unfolded row must gain at least one full pixel
    // over 47.
    EXPECT_GT(model.index(0).data(platform::TableRole::RowHeight).toInt(), 47);
    model.setExpanded(1, true);  // the second folds the first
    EXPECT_FALSE(model.frame(0).isExpanded());
    EXPECT_TRUE(model.frame(1).isExpanded());
    model.setExpanded(1, false);  // its own button folds it again
    // Folding row 1 must not bring back row 0, which was folded only to make room for it.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(model.frame(i).isExpanded()) << i;
    EXPECT_EQ(model.index(0)
                  .data(KXTemplateListModel::TemplateRole)
                  .value<std::shared_ptr<KXTemplateInfo>>()
                  ->name,
              QStringLiteral("A"));
}

TEST(TemplateCell, ButtonFlipsAndTellsTheNewState) {
    KXTemplateViewCell cell;
    KXTemplateViewFrame frame(320);
    frame.setTempInfo(makeTemplate("A", 0, "description"));
    frame.setExpanded(false);
    cell.setTempFrame(frame);
    // The cell itself is not shown, so isVisible() would be false for every child. isVisibleTo
    // asks whether the label would appear once its cell does.
    EXPECT_FALSE(cell.commentLabel()->isVisibleTo(&cell));
    QList<bool> states;
    // The callback gets the state after the click. The frame is not set again between the two
    // clicks, so the second one has to start from what the first left behind: true, then false.
    cell.setExpandedStatus([&](bool s) { states.append(s); });
    cell.accessoryButton()->click();
    cell.accessoryButton()->click();
    EXPECT_EQ(states, (QList<bool>{true, false}));

    // The clicks ended in the folded state, so the visible comment and the checked button below
    // can only come from the record handed over here.
    frame.setExpanded(true);
    cell.setTempFrame(frame);
    EXPECT_TRUE(cell.commentLabel()->isVisibleTo(&cell));
    EXPECT_TRUE(cell.accessoryButton()->isChecked());
    EXPECT_EQ(cell.commentLabel()->text(), QStringLiteral("description"));
}

TEST_F(FormPieces, ChoosingATemplatePostsOnceAndReturns) {
    const auto first = makeTemplate("A", 2);
    // The list has to be in the session before the picker opens, since a list set later does not
    // reach its model.
    services.session.setTemplateList({first, makeTemplate("B", 0)});
    auto* form = new platform::Screen;  // the navigation controller owns its screens
    platform::NavigationController nav(form);
    auto* picker = new KXTemplatesViewController(services.context);
    nav.pushScreen(picker, false);
    picker->loadViewIfNeeded();
    ASSERT_EQ(picker->model()->rowCount(), 2);
    // The picker shows the session's own objects, not copies.
    EXPECT_EQ(picker->model()->list().first().get(), first.get());

    // A list fetched while the picker is open is not shown.
    services.session.setTemplateList({});
    EXPECT_EQ(picker->model()->rowCount(), 2);

    // Created only now, so that nothing posted while the screens were set up is counted.
    EventCounter chosen(kTemplatesSelectedNotification);
    picker->chooseRow(0);
    EXPECT_EQ(chosen.count, 1);
    // Pointers are compared, not names: the form must receive the very object of the session,
    // because ticks are written into that object's items.
    EXPECT_EQ(chosen.last.value<std::shared_ptr<KXTemplateInfo>>().get(), first.get());
    // The picker is not used after the choice: the navigation controller owns it and has taken it
    // off the stack.
    EXPECT_EQ(nav.topScreen(), form);
}

TEST_F(FormPieces, AnEmptyTemplateListOffersNothing) {
    auto* form = new platform::Screen;  // the navigation controller owns its screens
    platform::NavigationController nav(form);
    auto* picker = new KXTemplatesViewController(services.context);
    nav.pushScreen(picker, false);
    picker->loadViewIfNeeded();
    EventCounter chosen(kTemplatesSelectedNotification);
    // Row 0 does not exist in an empty list. The call has to be ignored entirely, with neither a
    // post nor a return to the form.
    picker->chooseRow(0);
    EXPECT_EQ(picker->model()->rowCount(), 0);
    EXPECT_EQ(chosen.count, 0);
    EXPECT_EQ(nav.topScreen(), picker);
}

// --- handler picker ----------------------------------------------------------------------------

namespace {

// A fragment with several top elements, which soapReply wraps into a whole reply. The first
// handler has every field the test reads, the second lacks the mail flag, actor, department and
// position, and a foreign element with a Name of its own stands between them.
const char* kTwoHandlers =
    "<UserInfo><Name>zhang</Name><NickName>张三</NickName><Guid>g-1</Guid><ID>1</ID>"
    "<EmailValid>true</EmailValid><Actor>2</Actor><Avatar></Avatar><Department>Ops</Department>"
    "<Position>Lead</Position></UserInfo>"
    "<Other><Name>skipped</Name></Other>"
    "<UserInfo><Name>wang</Name><NickName>王五</NickName><Guid>g-2</Guid><ID>2</ID></UserInfo>";

}  // namespace

TEST(HandlerReply, ReadsEveryUserInfoInOrder) {
    const auto doc = KXReplyDocument::parse(
        kx::test::soapReply(QStringLiteral("GetHandlers"), QString::fromUtf8(kTwoHandlers)));
    const auto read = parseHandlers(doc);
    // ASSERT rather than EXPECT, because the next line dereferences the result and an unreadable
    // reply gives none.
    ASSERT_TRUE(read);
    const auto& handlers = *read;
    // The foreign element is skipped without leaving a gap, so the second person has index 1.
    ASSERT_EQ(handlers.size(), 2);
    EXPECT_EQ(handlers[0]->name, QStringLiteral("zhang"));
    EXPECT_EQ(handlers[0]->nickName, QStringLiteral("张三"));
    EXPECT_EQ(handlers[0]->guid, QStringLiteral("g-1"));
    EXPECT_EQ(handlers[0]->userId, QStringLiteral("1"));
    EXPECT_TRUE(handlers[0]->isEmailValid);
    EXPECT_EQ(handlers[0]->actor, 2);
    EXPECT_EQ(handlers[0]->department, QStringLiteral("Ops"));
    EXPECT_EQ(handlers[0]->position, QStringLiteral("Lead"));
    EXPECT_EQ(handlers[1]->nickName, QStringLiteral("王五"));

    // A reply that cannot be read is no store without handlers; an empty result is.
    EXPECT_FALSE(parseHandlers(
        KXReplyDocument::parse(kx::test::soapReplyWithoutResult(QStringLiteral("GetHandlers")))));
    EXPECT_FALSE(parseHandlers(KXReplyDocument::parse(QStringLiteral("not xml"))));
    const auto none = parseHandlers(
        KXReplyDocument::parse(kx::test::soapReply(QStringLiteral("GetHandlers"), {})));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    // Nor is a result whose children are no handlers: elements of no kind, another kind's, a
    // person naming nobody.
    for (const char* inner :
         {"<Unknown><Other>1</Other></Unknown><Unknown />",
          "<Contact><Name>a</Name><ID>1</ID></Contact>",
          "<UserInfo><Name>a</Name></UserInfo><UserInfo><NickName>n</NickName></UserInfo>"}) {
        SCOPED_TRACE(inner);
        // In the two-handler reply a foreign element is passed over because real handlers stand
        // beside it. Here no usable handler remains, and the whole result counts as unreadable,
        // not as an empty list.
        EXPECT_FALSE(parseHandlers(KXReplyDocument::parse(
            kx::test::soapReply(QStringLiteral("GetHandlers"), QString::fromUtf8(inner)))));
    }
}

TEST(HandlerReply, ModelListsNickNames) {
    KXHandlerListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setHandlerList(*parseHandlers(KXReplyDocument::parse(
        kx::test::soapReply(QStringLiteral("GetHandlers"), QString::fromUtf8(kTwoHandlers)))));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("王五"));
    EXPECT_EQ(model.handlerAt(0)->guid, QStringLiteral("g-1"));
    // Index 2 is one past the last row and must give null instead of reading beyond the list.
    EXPECT_EQ(model.handlerAt(2), nullptr);
    // Emptying a filled model must be announced correctly to its views too; the tester above
    // aborts if it is not.
    model.setHandlerList({});
    EXPECT_EQ(model.rowCount(), 0);
}

class HandlerPicker : public FormPieces {
protected:
    // Presents the picker in its own navigation controller over `form`, for store 42.
    KXHandlerListViewController* present() {
        auto store = std::make_shared<KXGroupNode>();
        store->groupId = 42;
        auto* picker = new KXHandlerListViewController(services.context);
        picker->setGroupNode(store);
        // The spy is attached before the picker is presented, so that no early signal is missed.
        QSignalSpy loaded(picker, &KXHandlerListViewController::handlersLoaded);
        form.present(new platform::NavigationController(picker), false);
        picker->loadViewIfNeeded();
        // wait() runs the event loop and returns true only for a signal that arrives during the
        // wait, so the canned reply must come after loading has returned. EXPECT is used because
        // an ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(loaded.wait(5000));
        return picker;
    }
    // A member of the derived class, so it is destroyed before the services of the base, which the
    // screens it presents were built with.
    platform::Screen form;
};

TEST_F(HandlerPicker, AskesForTheStoreAndPostsTheChoiceOnce) {
    // The credentials and the canned reply have to be in place before present(), which sends the
    // request and waits for its answer.
    services.session.setCredentials(QStringLiteral("lisi@kxdemo"), QStringLiteral("pw"));
    services.transport.reply(QStringLiteral("GetHandlers"), QString::fromUtf8(kTwoHandlers));
    auto* picker = present();
    ASSERT_EQ(services.transport.count(QStringLiteral("GetHandlers")), 1);
    const auto request = services.transport.requests().last();
    EXPECT_TRUE(request.body.contains("<shopId>42</shopId>")) << request.body.toStdString();
    EXPECT_EQ(request.userName, QStringLiteral("lisi@kxdemo"));
    EXPECT_EQ(request.policy, platform::TrustPolicy::pinned);  // the password goes pinned only
    ASSERT_EQ(picker->model()->rowCount(), 2);
    QAbstractItemModelTester tester(picker->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    EventCounter chosen(kUserSelectedNotification);
    // Choosing dismisses the picker, which may delete it. The guarded pointer turns null in that
    // case, so the late tap below is tried only on a living object.
    QPointer<KXHandlerListViewController> alive(picker);
    picker->chooseRow(1);
    EXPECT_EQ(chosen.count, 1);
    EXPECT_EQ(chosen.last.value<std::shared_ptr<KXUserInfo>>()->nickName, QStringLiteral("王五"));
    EXPECT_EQ(form.presentedScreen(), nullptr);
    if (alive) alive->chooseRow(0);  // a late second tap posts nothing
    EXPECT_EQ(chosen.count, 1);

    // The form's handler row then shows the nick name.
    KXSnapHandlerTableViewCell row;
    row.showHandler(*chosen.last.value<std::shared_ptr<KXUserInfo>>());
    EXPECT_EQ(row.handlerTextField()->text(), QStringLiteral("王五"));
}

TEST_F(HandlerPicker, CancelPostsNothing) {
    services.transport.reply(QStringLiteral("GetHandlers"), QString::fromUtf8(kTwoHandlers));
    auto* picker = present();
    EventCounter chosen(kUserSelectedNotification);
    picker->cancelItemPressed();
    EXPECT_EQ(chosen.count, 0);
    EXPECT_EQ(form.presentedScreen(), nullptr);
}

TEST_F(HandlerPicker, FailureOrNoResultLeavesTheListEmpty) {
    // present() also expects handlersLoaded, so the signal has to follow a failed request and a
    // reply without a result, not only a filled list.
    services.transport.fail(QStringLiteral("GetHandlers"), QStringLiteral("offline"));
    EXPECT_EQ(present()->model()->rowCount(), 0);
    // The first picker is closed so that the second one is presented over a form that shows
    // nothing.
    form.dismiss(false);
    services.transport.replyWithoutResult(QStringLiteral("GetHandlers"));
    EXPECT_EQ(present()->model()->rowCount(), 0);
}

TEST(HandlerRow, FieldNeverEditsAndAsksForThePicker) {
    KXSnapHandlerTableViewCell row;
    row.resize(320, 44);
    // A hidden widget cannot hold the focus, so without showing the row the focus check below
    // would pass whatever the field did.
    row.show();
    QSignalSpy asked(&row, &KXSnapHandlerTableViewCell::didSelectedView);
    QTest::mouseClick(row.handlerTextField(), Qt::LeftButton);
    EXPECT_FALSE(row.handlerTextField()->hasFocus());
    EXPECT_EQ(row.handlerTextField()->focusPolicy(), Qt::NoFocus);
    row.selectedButton()->click();
    // One signal comes from the tap on the field and one from the button; both ways lead to the
    // picker.
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.at(0).at(1).value<QLineEdit*>(), row.handlerTextField());
}

// --- layouts -----------------------------------------------------------------------------------

struct ItemsCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and contain only
    // letters and digits.
    const char* name;
    int items;
    // The item count divided by three and rounded up: 4 items take 2 lines, 7 take 3.
    qint64 lines;
    // Each line takes 35, a button of 30 and a gap of 5, so 3 lines make 105.
    double typesHeight;
};

class ItemsRowLayout : public testing::TestWithParam<ItemsCase> {};

TEST_P(ItemsRowLayout, LinesOfThreeButtons) {
    const ItemsCase c = GetParam();
    KXTemplateTypesLayout layout(320);
    layout.setTempInfo(makeTemplate("T", c.items));
    EXPECT_EQ(layout.row(), c.lines);
    EXPECT_EQ(layout.typesFrame(), QRectF(0, 45, 320, c.typesHeight));
    // Three columns leave four gaps of 5, at both edges and between the buttons: (320 - 20) / 3 =
    // 100.
    EXPECT_DOUBLE_EQ(layout.typeWidth(), (320 - 20) / 3.0);
    // Without a description: the comment sits 5 below the buttons, with no size.
    EXPECT_EQ(layout.commentFrame(), QRectF(5, 50 + c.typesHeight, 0, 0));
    // 57.3 is 45 above the buttons, 5 before the comment, 5 after it, then 0.3 and 2. Four items
    // give 127.3. The comparison allows a tolerance because 0.3 has no exact binary value.
    EXPECT_NEAR(layout.rowHeight(), 57.3 + c.typesHeight, 1e-9);
    if (c.items > 0) {
        const QRectF last = layout.buttonFrame(c.items - 1);
        EXPECT_DOUBLE_EQ(last.x(), 5);  // every case here ends a line at its left
        EXPECT_DOUBLE_EQ(last.y(), 45 + (c.lines - 1) * 35.0);
    }
}

// Four and seven are each one more than a full set of lines, so a count that rounded down would
// fail. The exactly full line is covered by the next test with three items.
INSTANTIATE_TEST_SUITE_P(Counts, ItemsRowLayout,
                         testing::Values(ItemsCase{"None", 0, 0, 0}, ItemsCase{"Four", 4, 2, 70},
                                         ItemsCase{"Seven", 7, 3, 105}),
                         [](const testing::TestParamInfo<ItemsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ItemsRowLayout, DescriptionFollowsTheButtons) {
    KXTemplateTypesLayout layout(320);
    // Three items fill one line exactly and must not open a second one: 45 + 35 + 5 puts the
    // comment at 85.
    layout.setTempInfo(makeTemplate("T", 3, QStringLiteral("check the shelves")));
    const QSizeF size = measuredCommentSize(QStringLiteral("check the shelves"), 310);
    EXPECT_EQ(layout.commentFrame(), QRectF(QPointF(5, 85), size));
    EXPECT_NEAR(layout.rowHeight(), 85 + size.height() + 5 + 0.3 + 2, 1e-9);
    // The third column lies behind two buttons of 100 and three gaps of 5, so x is 215.
    EXPECT_EQ(layout.buttonFrame(2), QRectF(2 * 100 + 15, 45, 100, 30));
}

TEST(PictureRowLayout, EmptyAndFilled) {
    KXSnapImagesFrame snap(320);
    snap.setImagesArray({});
    EXPECT_EQ(snap.snapLabelFrame(), QRectF(5, 5, 310, 30));
    // Without pictures the row ends where they would begin, at 40 (5 + 30 + 5), plus 0.3.
    EXPECT_NEAR(snap.rowHeight(), 40.3, 1e-9);
    snap.setImagesArray(photos(3));
    EXPECT_EQ(snap.imagesFrame(),
              QRectF(QPointF(5, 40), QSizeF(KXPatrolImageListView::sizeOfViewWithImageCount(3))));
    // For a QRectF, bottom() is exactly y plus height, without the off-by-one of the integer
    // QRect.
    EXPECT_NEAR(snap.rowHeight(), snap.imagesFrame().bottom() + 5.3, 1e-9);
    EXPECT_EQ(snap.imagesArray().size(), 3);

    auto report = std::make_shared<KXPatrolReport>();
    KXDetailedTaskImageFrame task(320);
    task.setReport(report);
    EXPECT_NEAR(task.rowHeight(), 40.3, 1e-9);
    EXPECT_DOUBLE_EQ(task.rowWidth(), 310);
    report->imagesArray = photos(1);
    // The record is given the report again after its pictures changed, so that the rectangles are
    // worked out anew: 40 + 100 + 5.3 = 145.3.
    task.setReport(report);
    EXPECT_EQ(task.imagesFrame(), QRectF(5, 40, 100, 100));
    EXPECT_NEAR(task.rowHeight(), 145.3, 1e-9);
}

// --- rows --------------------------------------------------------------------------------------

TEST(ItemsRow, RebuildKeepsOneButtonPerItemAndTogglesWriteTheItem) {
    auto info = makeTemplate("T", 7);
    info->patrolTypes[2]->isSelected = true;
    KXTemplateTypesLayout layout(320);
    layout.setTempInfo(info);

    KXSnapTemplateTypesViewCell row;
    row.setTypesFrame(layout);
    row.setTypesFrame(layout);  // the same record again on a reused row
    ASSERT_EQ(row.typeButtons().size(), 7);
    // Counts every push button below the row, not just those the row lists. No event loop runs in
    // between, so an old button that stayed a child until some later deletion would show up here.
    EXPECT_EQ(row.findChildren<QPushButton*>().size(), 7);
    // Item 6 is the first on the third line: two lines of 35 below the 45.
    EXPECT_EQ(row.typeButtons()[6]->geometry().topLeft(), QPoint(5, 45 + 70));
    EXPECT_EQ(row.typeButtons()[0]->text(), QStringLiteral("item 0"));

    // A ticked item is built selected in blue; a tap clears it and shows white.
    QPushButton* ticked = row.typeButtons()[2];
    EXPECT_TRUE(ticked->isChecked());
    EXPECT_TRUE(ticked->styleSheet().contains(QColor(kItemSelectedBackground).name()));
    QSignalSpy told(&row, &KXTemplateTypesRow::didSelectedButton);
    // The first tap calls the handler directly, the second is a real click. The item goes from
    // ticked to clear and back to ticked, and each tap is told once, which makes the two signals.
    row.typeBtnSelected(ticked);
    EXPECT_FALSE(info->patrolTypes[2]->isSelected);
    EXPECT_TRUE(ticked->styleSheet().contains(QStringLiteral("#ffffff")));
    ticked->click();  // a real tap
    EXPECT_TRUE(info->patrolTypes[2]->isSelected);
    EXPECT_EQ(told.count(), 2);

    // Another template leaves none of the earlier buttons.
    layout.setTempInfo(makeTemplate("U", 2));
    // From here on `ticked` must not be used: the rebuild has removed the button it points to.
    row.setTypesFrame(layout);
    EXPECT_EQ(row.findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("U"));
}

TEST(ItemsRow, TaskRowTitlesCarryTheScoreAndFollowTheTicks) {
    auto info = makeTemplate("T", 4);
    KXDetailedTaskTypeFrame layout(320);
    layout.setTempInfo(info);
    KXDetailedTaskTypesCell row;
    row.setTypesFrame(layout);
    ASSERT_EQ(row.typeButtons().size(), 4);
    EXPECT_EQ(row.typeButtons()[3]->text(), QStringLiteral("item 3 (4)"));
    EXPECT_EQ(row.typeButtons()[3]->geometry().topLeft(), QPoint(5, 80));
    // The tick is set on the item behind the row's back. The layout shares the template object, so
    // handing over the same record again is enough for the row to read the new state.
    info->patrolTypes[1]->isSelected = true;
    row.setTypesFrame(layout);  // the table reloads
    EXPECT_TRUE(row.typeButtons()[1]->isChecked());
    EXPECT_FALSE(row.typeButtons()[0]->isChecked());
}

TEST_F(FormPieces, PictureRowsPlaceAndReportTaps) {
    KXSnapImagesFrame frame(320);
    frame.setImagesArray(photos(2));
    KXSnapImagesCell row(services.images);
    row.setImageFrame(frame);
    EXPECT_EQ(row.captionLabel()->text(), QStringLiteral("报告截图"));
    // The record's rectangle may have fractions while widgets sit on whole pixels; the smallest
    // whole rectangle around it is expected.
    EXPECT_EQ(row.imageListView()->geometry(), frame.imagesFrame().toAlignedRect());
    QSignalSpy tapped(&row, &KXPictureRow::pictureTapped);
    // The list view's own signal stands in for a tap on the second picture. The row has to pass
    // the index on unchanged.
    emit row.imageListView()->selectedIndexTapped(1);
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.at(0).at(0).toLongLong(), 1);

    auto report = std::make_shared<KXPatrolReport>();
    KXDetailedTaskImageFrame empty(320);
    empty.setReport(report);
    KXDetailedTaskImageViewCell taskRow(services.images);
    taskRow.setImagesFrame(empty);
    EXPECT_FALSE(taskRow.imageListView()->isVisibleTo(&taskRow));
    // Without pictures the separating line moves up to 40, where they would have started.
    EXPECT_EQ(taskRow.lineLabel()->y(), 40);
}

TEST(TextRow, EveryEditHandsOverTheWholeText) {
    KXCommonBasicViewCell row(320);
    QStringList texts;
    row.setTextInfo(QStringLiteral("标题"), [&](const QString& t) { texts.append(t); });
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("标题"));
    EXPECT_EQ(row.textField()->geometry(), QRect(5, 30, 310, 30));
    // keyClicks types one character at a time, so two calls are expected. That the first is "a"
    // also shows that setTextInfo makes no call itself and that the title does not land in the
    // field.
    QTest::keyClicks(row.textField(), QStringLiteral("ab"));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));

    KXDetailedTaskPatrolMenuCell menu(320);
    EXPECT_EQ(menu.menuLabel()->text(), QStringLiteral("巡查项"));
    // 235 + 80 = 315, which leaves the usual margin of 5 at the right of a 320 wide row.
    EXPECT_EQ(menu.detailedMenuLabel()->geometry(), QRect(235, 12, 80, 20));
}
