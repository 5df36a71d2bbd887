/*
 * Lets the user choose a template from the session's list and unfold a row to read its comment.
 * The model keeps one laid-out frame per template, and the table's cell factory copies that frame
 * into a cell. The cell's button reports back through a block, the model changes its frames and
 * the table reloads to take up the new heights. Tapping a row posts the template as a notification
 * and closes the screen.
 */
#include "inspection/ui/templates_view_controller.h"

#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_manager.h"
#include "inspection/inspection_events.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/table_roles.h"
#include "platform/table_view.h"

namespace kx::app {

KXTemplateListModel::KXTemplateListModel(double screenWidth, QObject* parent)
    : QAbstractListModel(parent), width_(screenWidth) {}

int KXTemplateListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows, and a valid parent has none.
    return parent.isValid() ? 0 : int(expandedList_.size());
}

QVariant KXTemplateListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const KXTemplateViewFrame& f = expandedList_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return f.tempInfo() ? f.tempInfo()->name : QString();
        case TemplateRole:
            return QVariant::fromValue(f.tempInfo());
        case platform::TableRole::RowHeight:
            // Measured heights can be fractions and the table takes whole pixels. Rounding up
            // keeps the last line of a comment whole: 87.2 becomes 88.
            return int(std::ceil(f.rowHeight()));
        default:
            return {};
    }
}

// Both lists are replaced inside one reset, so a row number means the same template in each. Every
// row starts folded, and its number is stored in the frame for setExpanded to compare.
void KXTemplateListModel::setList(const QList<std::shared_ptr<KXTemplateInfo>>& templates) {
    beginResetModel();
    list_ = templates;
    expandedList_.clear();
    for (int i = 0; i < list_.size(); ++i) {
        KXTemplateViewFrame frame(width_);
        frame.setTempInfo(list_.at(i));
        frame.setExpanded(false);
        frame.setIndexPath(i);
        expandedList_.append(frame);
    }
    endResetModel();
}

// Keeps at most one row unfolded: opening row 2 folds the others, and closing a row leaves all of
// them folded. The signal therefore covers the whole list, and the range test above it ensures
// there is a last row to name.
void KXTemplateListModel::setExpanded(int row, bool expanded) {
    if (row < 0 || row >= expandedList_.size()) return;
    for (auto& frame : expandedList_) frame.setExpanded(frame.indexPath() == row && expanded);
    emit dataChanged(index(0), index(int(expandedList_.size()) - 1));
}

// A width of zero or less, or the present one, changes nothing. Frames keep their folded or
// unfolded state. With an empty list the width is only stored, for the next setList to use, since
// there are no rows to signal.
void KXTemplateListModel::setScreenWidth(double screenWidth) {
    if (screenWidth <= 0 || screenWidth == width_) return;
    width_ = screenWidth;
    for (auto& frame : expandedList_) frame.setScreenWidth(width_);
    if (!expandedList_.isEmpty()) emit dataChanged(index(0), index(int(expandedList_.size()) - 1));
}

KXTemplateViewCell::KXTemplateViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(platform::elidingLabel(contentView())),
      accessoryButton_(new QToolButton(contentView())),
      commentLabel_(new platform::Label(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    QFont title;
    title.setPixelSize(16);
    titleLabel_->setFont(title);
    titleLabel_->setStyleSheet(QStringLiteral("color: #555555;"));
    QFont comment;
    comment.setPixelSize(14);
    commentLabel_->setFont(comment);
    commentLabel_->setStyleSheet(QStringLiteral("color: #555555;"));
    // A template's note from the service breaks inside a word too long for the row, as the row
    // is measured (measuredCommentSize).
    commentLabel_->setWrapsAnywhere(true);
    commentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    commentLabel_->hide();
    // Pointing right while folded, down while unfolded.
    accessoryButton_->setCheckable(true);
    accessoryButton_->setAutoRaise(true);
    accessoryButton_->setArrowType(Qt::RightArrow);
    // Connected to clicked, not toggled: setTempFrame also sets the checked state, and toggled
    // would send that back to the model as if the user had pressed.
    connect(accessoryButton_, &QToolButton::clicked, this, [this] { accessoryButtonTouch(); });
}

// The cell keeps its own copy, so placeChildren can lay it out for another width without changing
// the model's frame. Button, arrow and comment are all set from the frame, because a reused cell
// still shows the state of its previous row.
void KXTemplateViewCell::setTempFrame(const KXTemplateViewFrame& frame) {
    frame_ = frame;
    const auto info = frame.tempInfo();
    titleLabel_->setText(info ? info->name : QString());
    accessoryButton_->setChecked(frame.isExpanded());
    accessoryButton_->setArrowType(frame.isExpanded() ? Qt::DownArrow : Qt::RightArrow);
    commentLabel_->setText(info ? info->comment : QString());
    commentLabel_->setVisible(frame.isExpanded());
    placeChildren();
}

void KXTemplateViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

void KXTemplateViewCell::placeChildren() {
    // Sized by its table: its own width; before that, the record's.
    if (testAttribute(Qt::WA_Resized) && contentView()->width() > 0 &&
        frame_.screenWidth() != contentView()->width())
        frame_.setScreenWidth(contentView()->width());
    titleLabel_->setGeometry(frame_.titleFrame().toAlignedRect());
    accessoryButton_->setGeometry(frame_.buttonFrame().toAlignedRect());
    commentLabel_->setGeometry(frame_.commentFrame().toAlignedRect());
}

void KXTemplateViewCell::accessoryButtonTouch() {
    // The button was flipped already when the press came through `clicked`; a direct call flips
    // it here. Either way the new state is what the block gets.
    if (sender() != accessoryButton_) accessoryButton_->setChecked(!accessoryButton_->isChecked());
    const bool expanded = accessoryButton_->isChecked();
    accessoryButton_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // Comes last because the screen's block reloads the table, which may hand this cell to another
    // row before the call returns.
    if (expandedBlock_) expandedBlock_(expanded);
}

KXTemplatesViewController::KXTemplatesViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      model_(new KXTemplateListModel(kDefaultScreenWidth, this)) {}

// The model was created before the table and would be deleted ahead of it, so the table lets go of
// it here.
KXTemplatesViewController::~KXTemplatesViewController() {
    if (table_) table_->setModel(nullptr);
}

void KXTemplatesViewController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("选择模版"));
    // The session's templates are read once, when the screen loads; nothing here follows later
    // changes to that list.
    model_->setList(context_.session().templateList());
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->registerCell(KXTemplateViewCell::ID(),
                         [](const QString&) { return new KXTemplateViewCell; });
    // The table holds the factory and the cells hold the blocks, so both reach the screen through
    // a guarded pointer. Once it is gone, the factory returns a cell without content and the block
    // does nothing.
    QPointer<KXTemplatesViewController> self(this);
    table_->setCellFactory([self](platform::TableView& table, const QModelIndex& index) {
        auto* cell = static_cast<KXTemplateViewCell*>(table.dequeueCell(KXTemplateViewCell::ID()));
        if (!self) return static_cast<platform::TableViewCell*>(cell);
        const int row = index.row();
        cell->setTempFrame(self->model_->frame(row));
        // Set again each time a cell is handed out, so that a reused cell reports its present row
        // and not the one it captured before.
        cell->setExpandedStatus([self, row](bool expanded) {
            if (!self) return;
            self->model_->setExpanded(row, expanded);
            // An unfolded row changes its height and may fold another, so the whole table is
            // rebuilt and not just the pressed cell.
            if (self->table_) self->table_->reloadData();
        });
        return static_cast<platform::TableViewCell*>(cell);
    });
    table_->setModel(model_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { chooseRow(index.row()); });
}

// Replaces the default width given in the constructor. A resize before viewDidLoad works too: the
// model is still empty and just remembers the width.
void KXTemplatesViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // The rows' heights follow the width their descriptions wrap in.
    model_->setScreenWidth(width());
}

void KXTemplatesViewController::chooseRow(int row) {
    const auto list = model_->list();
    if (row < 0 || row >= list.size()) return;
    // Posted before the screen is popped, while the controller and its list still exist. The row
    // was tested against the list above, so a row outside it neither posts nor closes the screen.
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kTemplatesSelectedNotification), QVariant::fromValue(list.at(row)));
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
