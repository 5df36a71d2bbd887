#pragma once
// The chat lists' search bar: no background of its own but the lists' grey, a white field with
// corners of radius 6, the placeholder "search", and a cancel button whose title can change.
#include "platform/small_views.h"

namespace kx::app {

class VKSearchBar : public platform::SearchBar {
    Q_OBJECT
public:
    explicit VKSearchBar(QWidget* parent = nullptr);
    void setCancelButtonTitle(const QString& title);
    QString cancelButtonTitle() const;
};

}  // namespace kx::app
