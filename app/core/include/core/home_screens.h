#pragma once
// The two homes the sign-in chain opens: the tab bar `KXHomeViewController` (full home) and the
// video-only menu `KXOnlyVideoMenuVC`. Here they are the screens the chain pushes, with their
// titles and the back button hidden; their tabs and menus are filled by the screens that own
// them.
#include "core/analytics_screen.h"

class KXHomeViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXHomeViewController(QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;
};

class KXOnlyVideoMenuVC : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXOnlyVideoMenuVC(QWidget* parent = nullptr);

protected:
    void viewDidLoad() override;
};
