#pragma once
// The tie between an inspection item and the toggle button that shows it in a form's items
// row: the button keeps the item alive, shows its tick as its checked state, and each tap
// flips the state and writes it into the item, where the form reads it back when it sends.
// The row tells its owner of a tap with the button's own `clicked`; patrolType() gives the
// item back.
#include <QAbstractButton>
#include <memory>

#include "core/template_info.h"

namespace kx::app {

// Ties `item` (null: unties) to `button`, which becomes checkable and checked as the item is
// ticked. A later call replaces the earlier item.
void setPatrolType(QAbstractButton* button, std::shared_ptr<KXPatrolType> item);
// The item tied to `button`; null when none.
std::shared_ptr<KXPatrolType> patrolType(const QAbstractButton* button);

}  // namespace kx::app
