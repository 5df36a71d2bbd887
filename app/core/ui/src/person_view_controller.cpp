/*
 * Shows the user's own page as a grouped table: a head cell with picture and name, then rows that
 * each lead to another screen. viewDidLoad turns the row tables into a model whose items remember
 * their section and row. makeCell and didSelectRow use that pair to find the row's entry again, so
 * texts, colours, rights and segues come from one place. A tap is checked against the user's
 * rights before the segue runs, and prepareForSegue then hands the data to the target screen.
 */
#include "core/ui/person_view_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/home_rights.h"
#include "core/ui/core_scenes.h"
#include "platform/avatar_view.h"
#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"

namespace kx::app {

namespace {

const QString kHeadCellId = QStringLiteral("KXPersonHeadCell");
const QString kOperationCellId = QStringLiteral("KXPersonOperationCell");
// These two roles hold an item's section and row, the key for personRowEntry, so cells and taps
// need not work them out from the model index.
constexpr int kSectionRole = Qt::UserRole + 1;
constexpr int kRowRole = Qt::UserRole + 2;

// "me_head_default.png": a grey head on a light disc, drawn.
QImage defaultHead() {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 220, 220));
    p.drawEllipse(QRectF(0, 0, 96, 96));
    p.setBrush(QColor(160, 160, 160));
    p.drawEllipse(QRectF(30, 16, 36, 36));
    // This ellipse reaches down to y 114 while the image ends at 96, so only its upper part shows,
    // as shoulders under the head.
    p.drawEllipse(QRectF(16, 58, 64, 56));
    return image;
}

// The row's icon: a white mark on the round background (the pictures are drawn, not shipped).
QPixmap operationIcon() {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.drawRoundedRect(QRectF(2, 2, 14, 14), 3, 3);
    return pixmap;
}

}  // namespace

KXPersonHeadCell::KXPersonHeadCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kHeadCellId, parent) {
    auto* layout = new QVBoxLayout(contentView());
    layout->setAlignment(Qt::AlignCenter);
    headImageView_ = new platform::AvatarView(contentView());
    headImageView_->setObjectName(QStringLiteral("headImageView"));
    headImageView_->setFixedSize(80, 80);
    headImageView_->setBorder(1, Qt::white);
    // Set once for the life of the cell; later changes of picture go through showHead.
    headImageView_->setPlaceholder(defaultHead());
    nickLabel_ = platform::elidingLabel(contentView());
    nickLabel_->setObjectName(QStringLiteral("nickLabel"));
    nickLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(headImageView_, 0, Qt::AlignHCenter);
    layout->addWidget(nickLabel_);
    setSelectionStyle(SelectionStyle::None);
    // The blue window colour below is painted only because the cell fills its own background.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(53, 175, 252));
    setPalette(palette);
    nickLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
}

void KXPersonHeadCell::showHead(const QImage& image) {
    // A null image counts as showing the default head, and the flag records which of the two cases
    // holds.
    defaultHead_ = image.isNull();
    headImageView_->setImage(image);
}

KXPersonOperationCell::KXPersonOperationCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kOperationCellId, parent) {
    auto* layout = new QHBoxLayout(contentView());
    layout->setContentsMargins(15, 0, 15, 0);
    imageBgView_ = new platform::Label(contentView());
    imageBgView_->setObjectName(QStringLiteral("imageBgView"));
    imageBgView_->setFixedSize(32, 32);
    // The icon label sits in a layout inside the coloured square, which keeps the icon centred on
    // it.
    auto* inner = new QHBoxLayout(imageBgView_);
    inner->setContentsMargins(0, 0, 0, 0);
    flagImageView_ = new platform::Label(imageBgView_);
    flagImageView_->setObjectName(QStringLiteral("flagImageView"));
    flagImageView_->setAlignment(Qt::AlignCenter);
    inner->addWidget(flagImageView_);
    nameLabel_ = new platform::Label(contentView());
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    layout->addWidget(imageBgView_);
    layout->addSpacing(12);
    // The stretch of 1 gives the name all the width that the icon and the gap leave.
    layout->addWidget(nameLabel_, 1);
    setSelectionStyle(SelectionStyle::None);
}

void KXPersonOperationCell::setBackgroundColour(const QColor& colour) {
    // Round, as the row's background view is made at load.
    imageBgView_->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 16px;").arg(colour.name()));
}

KXPersonViewController::KXPersonViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(kPersonScene);
}

void KXPersonViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    // Read once, when the view loads; prepareForSegue later passes on this stored node.
    groupNode_ = context_.session().groupNode();
    for (int section = 0; section < int(kPersonRowsPerSection.size()); ++section) {
        // The header item only groups the rows: with topLevelRows each top-level item becomes a
        // table section and its children the rows. Its text is empty, so the section has no title.
        auto* header = new QStandardItem(QString());
        for (int row = 0; row < kPersonRowsPerSection[section]; ++row) {
            // The loops stay within kPersonRowsPerSection, so that table and personRowEntry must
            // agree: each pair below its counts needs an entry, here and again in makeCell.
            const KXPersonRowEntry entry = *personRowEntry(section, row);
            auto* item =
                new QStandardItem(entry.title ? QString::fromUtf8(entry.title) : QString());
            item->setData(section, kSectionRole);
            item->setData(row, kRowRole);
            // The head row needs room for the 80 high picture and the name below it; the other
            // rows share one height.
            item->setData(section == 0 && row == 0 ? 160 : 56, platform::TableRole::RowHeight);
            header->appendRow(item);
        }
        // The model takes ownership of the header and, through it, of its rows.
        model_.appendRow(header);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new platform::TableView(platform::TableView::Style::Grouped, this);
    table_->setObjectName(QStringLiteral("personTable"));
    // makeCell casts the cells it dequeues to these types without a check, so each identifier must
    // stay registered with its matching class.
    table_->registerCell(kHeadCellId, [](const QString&) { return new KXPersonHeadCell; });
    table_->registerCell(kOperationCellId,
                         [](const QString&) { return new KXPersonOperationCell; });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        return makeCell(table, index);
    });
    table_->setModel(&model_, platform::TableView::Sections::topLevelRows);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        didSelectRow(index.data(kSectionRole).toInt(), index.data(kRowRole).toInt());
    });
    layout->addWidget(table_);
}

platform::TableViewCell* KXPersonViewController::makeCell(platform::TableView& table,
                                                          const QModelIndex& index) {
    const int section = index.data(kSectionRole).toInt();
    const int row = index.data(kRowRole).toInt();
    const KXPersonRowEntry entry = *personRowEntry(section, row);
    if (section == 0 && row == 0) {
        auto* cell = static_cast<KXPersonHeadCell*>(table.dequeueCell(kHeadCellId));
        // With no user set yet the name and picture address are empty, and the cell shows the
        // default head.
        const QString nick = personUserInfo_ ? personUserInfo_->nickName : QString();
        const QString avatar = personUserInfo_ ? personUserInfo_->avatar : QString();
        cell->nickLabel()->setText(nick);
        // The cell may have been used before, so an earlier picture is cleared before a new one is
        // asked for.
        cell->showHead({});
        const QUrl url(avatar);
        // An empty address starts no load, and the default head stays.
        if (url.isValid() && !avatar.isEmpty()) {
            // The load may end after the cell or the screen is gone; QPointer turns null then, and
            // the callback does nothing.
            QPointer<KXPersonHeadCell> target(cell);
            QPointer<KXPersonViewController> self(this);
            context_.images().load(
                url, platform::pictureLimits(platform::PictureUse::avatar), nullptr,
                [target, self, avatar](const QImage& image, const QString&) {
                    // Only when the row still shows this user's picture.
                    if (target && self && self->personUserInfo_ &&
                        self->personUserInfo_->avatar == avatar && !image.isNull())
                        target->showHead(image);
                });
        }
        return cell;
    }
    auto* cell = static_cast<KXPersonOperationCell*>(table.dequeueCell(kOperationCellId));
    cell->nameLabel()->setText(QString::fromUtf8(entry.title));
    cell->flagImageView()->setPixmap(operationIcon());
    cell->flagImageView()->setProperty("imageName", QString::fromUtf8(entry.icon));
    cell->setBackgroundColour(QColor(entry.red, entry.green, entry.blue));
    return cell;
}

void KXPersonViewController::reloadData() {
    // The table is made in viewDidLoad; a call before that does nothing, and the cells are built
    // with current data later.
    if (table_) table_->reloadData();
}

void KXPersonViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    // Cells take the name and picture when they are made, so a change made on another screen shows
    // only after this reload.
    reloadData();
}

void KXPersonViewController::didSelectRow(int section, int row) {
    const std::optional<KXPersonRowEntry> entry = personRowEntry(section, row);
    if (!entry) return;
    // A right bit of 0 marks a row open to everyone. For other rows a missing right shows the
    // message, emits noRightShown and stops before the segue.
    if (entry->rightBit != 0 && !hasRight(personUserInfo_.get(), entry->rightBit)) {
        platform::showError(this, noRightText());
        emit noRightShown(section, row);
        return;
    }
    performSegue(QLatin1String(entry->segue));
}

void KXPersonViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* destination = segue.destination();
    if (!destination) return;
    // Runs as part of the segue, before the target is shown. Properties are set by name, so this
    // class need not know the target's type, and a segue not listed here passes nothing on.
    if (segue.identifier == QLatin1String("personInfoPush")) {
        destination->setProperty("userInfo", QVariant::fromValue(personUserInfo_));
        destination->setProperty("pushType", 0);
    } else if (segue.identifier == QLatin1String("addShopPush")) {
        destination->setProperty("groupNode", QVariant::fromValue(groupNode_));
    } else if (segue.identifier == QLatin1String("personStorePush")) {
        destination->setProperty("pushType", 2);
    }
}

}  // namespace kx::app
