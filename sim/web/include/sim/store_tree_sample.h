#pragma once
// A store tree for the store screens, added to a model: regions four levels deep with a row of
// seven cities under one province, a region without stores, stores at the top of the tree
// (parent 0), names that begin with Chinese, Latin letters, digits and punctuation, stores with
// 0, 2 and 7 cameras (some offline), and particulars whose "City" is filled, empty or missing.
#include "sim/web_model.h"

namespace kx::sim {

void add_store_tree_sample(web_model_t& model);

}  // namespace kx::sim
