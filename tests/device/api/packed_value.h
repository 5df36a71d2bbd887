#pragma once
// The interface records are byte-packed: their fields may sit at addresses their types do not
// allow a reference to. Test assertions take references, so fields go through a copy first.
template <class T>
constexpr T by_value(T v) {
    return v;
}
