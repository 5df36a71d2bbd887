#pragma once
// The inspection folder's step of the app's tour.
namespace demo {

struct demo_tour_t;

// A snapshot of the inspection images folder goes up in one picture batch (progress and the
// stored names in the log), its share address is loaded back into a photo, and the
// single-picture screen shows it ("inspection-picture.png").
void tourInspection(demo_tour_t& tour);

}  // namespace demo
