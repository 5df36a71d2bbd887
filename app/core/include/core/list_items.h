#pragma once
// The items of a list result that takes every child element, whatever its name, as one item:
// an item is judged by what it holds, never by its element's name. One holding none of its
// kind's fields is another kind's element or an unknown one, no record of the list, and the
// list it is in cannot be read: never an empty list, never rows of nothing. A genuine item holds
// its fields whatever it is named, and a result with no child element is the genuine empty list.
#include <initializer_list>

#include "core/reply_document.h"

namespace kx::app {

// Whether `item` has a child element that `isField` takes for one of its kind's fields (mostly
// its first child is).
template <class IsField>
bool kxHoldsAField(const KXXmlNode& item, IsField isField) {
    for (KXXmlNode child = item.firstChildElement(); child; child = child.nextSiblingElement())
        if (isField(child)) return true;
    return false;
}

// Whether `item` has a child element named (as written) one of `fields`.
bool kxHoldsAnyField(const KXXmlNode& item, std::initializer_list<const char*> fields);

// Whether every child element of `result` holds one of `fields`, and the result holds no words
// of its own (not blank): the list can be read.
bool kxListItemsReadable(const KXXmlNode& result, std::initializer_list<const char*> fields);

}  // namespace kx::app
