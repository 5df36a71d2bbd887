/*
 * Searches for the recordings of one device within a time range, lists them under a header line
 * and opens the player for the one tapped. The device, dates, record type and sources must be set
 * before viewDidLoad, which starts the search once with the values it finds. Results come back
 * through the builder's published signal, which refills the model and then the header.
 */
#include "video/ui/record_list_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "video/record_list.h"
#include "video/ui/record_play_controller.h"
#include "video/ui/video_scenes.h"

namespace kx::app {

const QString KXRecordViewCell::kReuseIdentifier = QStringLiteral("KXRecordViewCell");

KXRecordViewCell::KXRecordViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent),
      recordNameLabel_(platform::elidingLabel(contentView())) {
    recordNameLabel_->setGeometry(15, 0, 300, 55);
}

KXRecordListController::KXRecordListController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecordListController"));
    model_ = new KXRecordListModel(this);
}

KXRecordListController::~KXRecordListController() {
    // The table lets go of the model before the screen's child objects are deleted.
    if (table_) table_->setModel(nullptr);
}

// Takes ownership of the sources. This has an effect only before viewDidLoad, which moves them
// into the builder.
void KXRecordListController::setRecordSources(std::unique_ptr<KXRecordSources> sources) {
    sources_ = std::move(sources);
}

const QList<KXRecordObject>& KXRecordListController::allRecordList() const {
    return model_->records();
}

void KXRecordListController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(deviceInfo_ ? deviceInfo_->name : QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = platform::elidingLabel(this);
    // Shows the model's text for a list with no results yet; each published result replaces it.
    header_->setText(model_->headerText());
    header_->setObjectName(QStringLiteral("recordCountLabel"));
    header_->setAlignment(Qt::AlignCenter);
    header_->setFixedHeight(35);
    header_->setStyleSheet(QStringLiteral("background: rgb(232, 232, 232); font-size: 15px;"));
    layout->addWidget(header_);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("recordListTableView"));
    table_->setRowHeight(55);
    table_->setUniformRowHeights(true);
    table_->setTableFooterView(new QWidget);
    table_->registerCell(KXRecordViewCell::kReuseIdentifier,
                         [](const QString&) { return new KXRecordViewCell; });
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXRecordViewCell*>(table.dequeueCell(KXRecordViewCell::kReuseIdentifier));
        cell->recordNameLabel()->setText(index.data().toString());
        return cell;
    });
    table_->setModel(model_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectRow(index.row()); });
    layout->addWidget(table_);

    // The device sources are the default when none were set.
    if (!sources_) sources_ = makeDeviceRecordSources();
    builder_ =
        new KXRecordListBuilder(std::move(sources_), context_.session().localVideoPath(), this);
    // Connected before the search starts, so that a result published at once is not missed.
    connect(builder_, &KXRecordListBuilder::published, this,
            [this](const QList<KXRecordObject>& records, bool incomplete) {
                // The records go in first, because the header text is taken from the model.
                model_->setRecords(records, incomplete);
                header_->setText(model_->headerText());
                emit listShown(int(records.size()));
            });
    builder_->searchFileList(deviceInfo_, startDate_, endDate_, int(recordType_));
}

void KXRecordListController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void KXRecordListController::didSelectRow(int row) {
    // Checked against the list as it stands at the tap, since a published result can change it.
    if (row < 0 || row >= model_->records().size()) return;
    // Kept in a member because prepareForSegue reads it during the segue.
    selectedRecord_ = model_->records().at(row);
    performSegue(kRecordPlayPush, this);
}

void KXRecordListController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != kRecordPlayPush) return;
    // A destination of another class is left alone, as the cast then gives null.
    if (auto* play = qobject_cast<KXRecordPlayController*>(segue.destination()))
        play->setObject(selectedRecord_);
}

}  // namespace kx::app
