#pragma once
// The item roles a table reads from its model besides Qt::DisplayRole (a section's header title).
// Here, with no widgets, so that models that link no widgets can say them too.
#include <Qt>

namespace platform {

namespace TableRole {
enum : int {
    RowHeight = Qt::UserRole + 0x7100,  // int on a row: its height (absent or below 0: the table's)
    SectionIndexTitle,                  // QString on a section: its title in the side index
    SectionFooterTitle,                 // QString on a section: its footer text
    CanEdit,      // bool on a row: false keeps it out of editing (default true)
    DeleteTitle,  // QString on a row: its delete button's title ("删除")
};
}  // namespace TableRole

}  // namespace platform
