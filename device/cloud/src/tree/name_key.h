#pragma once
// Name keys: the byte string a name sorts by. Ideographs U+4E00..U+9FA5 become the initial of
// their first pinyin reading, other characters stay as they are, spaces go; a name whose first
// 20 bytes are not well-formed UTF-8 has no key.
#include <string>

namespace cloud {

class device_t;

// The key of name into out; false (out emptied) when the name has none.
bool name_key(const char* name, std::string& out);

// True when node a sorts before node b: named before unnamed, names beginning with an ASCII
// byte before the others, keyed before unkeyed, then keys in unsigned byte order.
bool compare_names(const device_t* a, const device_t* b);

}  // namespace cloud
