#include "core/list_items.h"

namespace kx::app {

bool kxHoldsAnyField(const KXXmlNode& item, std::initializer_list<const char*> fields) {
    return kxHoldsAField(item, [fields](const KXXmlNode& child) {
        const QByteArray name = child.utf8Name();
        for (const char* field : fields)
            if (name == field) return true;
        return false;
    });
}

bool kxListItemsReadable(const KXXmlNode& result, std::initializer_list<const char*> fields) {
    // Words of the result's own (a server's error said where the items go, the items as
    // character data): no list, never an empty one.
    if (!result.ownText().trimmed().isEmpty()) return false;
    for (KXXmlNode item = result.firstChildElement(); item; item = item.nextSiblingElement())
        if (!kxHoldsAnyField(item, fields)) return false;
    return true;
}

}  // namespace kx::app
