/*
 * Ties a patrol type to a button and keeps the type's isSelected in step with the button's ticks.
 * setPatrolType hangs a child object on the button, and patrolType finds it there again.
 */
#include "inspection/ui/patrol_type_button.h"

#include <QObject>

namespace kx::app {

namespace {

// Holds the item for the button (its child, so it goes with it) and carries the taps over.
class KXPatrolTypeLink final : public QObject {
public:
    KXPatrolTypeLink(QAbstractButton* button, std::shared_ptr<KXPatrolType> item)
        : QObject(button), item_(std::move(item)) {
        connect(button, &QAbstractButton::toggled, this,
                [this](bool checked) { item_->isSelected = checked; });
    }
    const std::shared_ptr<KXPatrolType>& item() const { return item_; }

private:
    std::shared_ptr<KXPatrolType> item_;
};

KXPatrolTypeLink* linkOf(const QAbstractButton* button) {
    return button ? button->findChild<KXPatrolTypeLink*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

}  // namespace

void setPatrolType(QAbstractButton* button, std::shared_ptr<KXPatrolType> item) {
    if (!button) return;
    // The old link goes before anything else, so a button has at most one and its ticks stop
    // reaching the previous item.
    delete linkOf(button);
    if (!item) return;
    button->setCheckable(true);
    // Read before the move below empties item. The link is already connected when setChecked runs,
    // so a change there writes this same value back.
    const bool ticked = item->isSelected;
    new KXPatrolTypeLink(button, std::move(item));
    button->setChecked(ticked);
}

std::shared_ptr<KXPatrolType> patrolType(const QAbstractButton* button) {
    const KXPatrolTypeLink* link = linkOf(button);
    return link ? link->item() : nullptr;
}

}  // namespace kx::app
