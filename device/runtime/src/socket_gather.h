#pragma once
// The pieces of a buffer chain from its current start, in order, as one list for a gathered
// (or scattered) transfer. Nothing is copied; pieces of length 0 never appear.
#include <cstddef>
#include <vector>

#include "runtime/buffer.h"

template <class Piece>
std::vector<Piece> socket_gather(buffer* buf) {
    std::vector<Piece> pieces;
    if (!buf) return pieces;
    for (buffer_iterator it(buf, 0);;) {
        char* data = nullptr;
        int len = 0;
        it.segment(&data, &len);
        if (!data) break;
        pieces.push_back(Piece{data, static_cast<std::size_t>(len)});
        it.advance(len);
    }
    return pieces;
}
